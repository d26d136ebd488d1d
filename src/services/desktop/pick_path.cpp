#include "services/desktop/pick_path.hpp"

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace quorvel {

asio::awaitable<std::optional<std::filesystem::path>> pick_path(AppHandle& app, std::string title, PickTarget target)
{
    auto initiate = [&app, target](auto handler, std::string title) {
        auto executor = asio::get_associated_executor(handler);
        app.pick_path(std::move(title), target,
            [handler = std::move(handler), executor](std::optional<std::filesystem::path> chosen) mutable {
                // The dialog answers on the GTK thread; the command continues on its own executor.
                asio::post(executor, [handler = std::move(handler), chosen = std::move(chosen)]() mutable {
                    handler(std::move(chosen));
                });
            });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::filesystem::path>)>(
        std::move(initiate), asio::use_awaitable, std::move(title));
}

asio::awaitable<std::vector<std::filesystem::path>> pick_files(AppHandle& app, std::string title)
{
    using Paths = std::vector<std::filesystem::path>;
    auto initiate = [&app](auto handler, std::string title) {
        auto executor = asio::get_associated_executor(handler);
        app.pick_files(std::move(title), [handler = std::move(handler), executor](Paths chosen) mutable {
            // The dialog answers on the GTK thread; the command continues on its own executor.
            asio::post(executor, [handler = std::move(handler), chosen = std::move(chosen)]() mutable {
                handler(std::move(chosen));
            });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Paths)>(
        std::move(initiate), asio::use_awaitable, std::move(title));
}

}
