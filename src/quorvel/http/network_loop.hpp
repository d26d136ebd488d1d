#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <curl/curl.h>

#include "quorvel/c_ptr.hpp"
#include "quorvel/http/http_client.hpp"

// The one network loop of the process: a curl multi handle whose sockets and timer are watched by an Asio
// io_context on a thread of its own. Every curl call on the multi handle and on a running easy handle
// happens on that thread, so none needs a lock; callers reach it only by posting.

namespace quorvel::http_detail {

// Everything one transfer needs for its life. Lives on the heap, so the pointers curl keeps stay valid.
struct Transfer {
    CPtr<CURL, curl_easy_cleanup> easy;
    CPtr<curl_slist, curl_slist_free_all> headers;
    HttpRequest request;
    HttpResponse response;
    std::array<char, CURL_ERROR_SIZE> error_text {};
    // Called once on the loop thread with the outcome; it only hands the outcome on (posts).
    std::function<void(HttpOutcome)> done;

    // Loop-side state.
    bool header_block_open { false };
    bool success_head { false };
    bool too_large { false };
    bool cancelled { false };
    std::uint64_t serial {};
};

// Takes the configured transfer and runs it; `done` is called exactly once, also when it is refused.
void start_transfer(std::unique_ptr<Transfer> transfer);

void cancel_all(bool refuse_new);

}
