#pragma once

#include <chrono>
#include <thread>

namespace quorvel::testing {

// Polls `predicate` until it holds or `limit` has passed, for work the tested code finishes on another thread.
// The limit only keeps a broken build from hanging: it is not a figure the test checks.
template<typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}
