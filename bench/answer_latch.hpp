#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "services/state/invoke.hpp"

namespace quorvel::bench {

// Waits for the one answer of a call without allocating a future per call; reusable call after call.
class AnswerLatch final : public InvokeResponder {
public:
    void resolve(std::string json) override { done(std::move(json)); }
    void reject(std::string json) override { done(std::move(json)); }
    void refuse(std::string const& message) override { done(message); }

    std::string wait()
    {
        std::unique_lock lock { m_mutex };
        m_ready.wait(lock, [&] { return m_answered; });
        m_answered = false;
        return std::move(m_answer);
    }

private:
    void done(std::string answer)
    {
        std::lock_guard lock { m_mutex };
        m_answer = std::move(answer);
        m_answered = true;
        m_ready.notify_one();
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_answered { false };
    std::string m_answer;
};

// Hands a latch that outlives the calls to each call's answer without transferring ownership.
class BorrowedLatch final : public InvokeResponder {
public:
    explicit BorrowedLatch(AnswerLatch& latch)
        : m_latch(latch)
    {
    }
    void resolve(std::string json) override { m_latch.resolve(std::move(json)); }
    void reject(std::string json) override { m_latch.reject(std::move(json)); }
    void refuse(std::string const& message) override { m_latch.refuse(message); }

private:
    AnswerLatch& m_latch;
};

}
