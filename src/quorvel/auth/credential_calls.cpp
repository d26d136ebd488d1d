#include "quorvel/auth/credential_calls.hpp"

#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvel {

namespace {

template<typename Call>
asio::awaitable<std::invoke_result_t<Call&, CredentialStore&>> on_credential_executor(ApiContext& api, Call call)
{
    using Value = std::invoke_result_t<Call&, CredentialStore&>;
    // The store is shared, so it outlives a caller that is gone when the call comes back.
    auto store = api.credentials;
    if (!api.credential_executor)
        co_return call(*store);
    auto task = [store, call = std::move(call)]() mutable -> asio::awaitable<Value> { co_return call(*store); };
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto spawned = asio::co_spawn(api.credential_executor, std::move(task), asio::use_awaitable);
    co_return co_await std::move(spawned);
}

}

asio::awaitable<Result<std::optional<std::string>>> load_credential(ApiContext& api, std::string entry)
{
    auto call = [entry = std::move(entry)](CredentialStore& store) { return store.get(entry); };
    co_return co_await on_credential_executor(api, std::move(call));
}

asio::awaitable<Result<void>> save_credential(ApiContext& api, std::string entry, std::string secret)
{
    auto call = [entry = std::move(entry), secret = std::move(secret)](
                    CredentialStore& store) { return store.set(entry, secret); };
    co_return co_await on_credential_executor(api, std::move(call));
}

asio::awaitable<Result<void>> remove_credential(ApiContext& api, std::string entry)
{
    auto call = [entry = std::move(entry)](CredentialStore& store) { return store.remove(entry); };
    co_return co_await on_credential_executor(api, std::move(call));
}

}
