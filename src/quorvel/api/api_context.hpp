#pragma once

#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "quorvel/async_mutex.hpp"
#include "quorvel/auth/credential_store.hpp"
#include "quorvel/auth/session.hpp"
#include "quorvel/guarded.hpp"
#include "quorvel/http/http_client.hpp"
#include "quorvel/url/whatwg_url.hpp"

namespace quorvel {

// What every web API call shares; one per process, shared by the app state and the renewal task.
struct ApiContext {
    url::Url base;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<CredentialStore> credentials;
    // Where the store's calls run (quorvel/auth/credential_calls.hpp); none runs them in place.
    asio::any_io_executor credential_executor;
    // Tells the web interface that the session can no longer be renewed.
    std::function<void()> on_session_expired;
    // The signed-in session. Held only to copy or replace values, never across a request.
    Guarded<Session> session;
    TokenWatch token_watch;
    // One renewal at a time; always taken before the session lock, never after.
    // Held across the renewal request: an async mutex, so waiting callers hold no thread.
    AsyncMutex refresh_lock;
    // Overlapping registrations of this computer wait for each other instead of registering twice.
    AsyncMutex device_lock;
};

}
