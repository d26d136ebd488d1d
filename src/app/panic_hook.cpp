#include "app/panic_hook.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "log/logging.hpp"

namespace quorvel {

namespace {

std::terminate_handler s_previous_handler = nullptr;
// Set by `panic` on its own thread just before it terminates.
thread_local std::optional<PanicInfo> t_panic;

PanicInfo current_panic_info()
{
    if (t_panic)
        return *t_panic;
    PanicInfo info;
    auto failure = std::current_exception();
    if (!failure)
        return info;
    try {
        std::rethrow_exception(failure);
    } catch (std::exception const& error) {
        info.payload = error.what();
    } catch (std::string const& text) {
        info.payload = text;
    } catch (char const* text) {
        info.payload = text ? std::optional<std::string>(text) : std::nullopt;
    } catch (...) {
    }
    return info;
}

[[noreturn]] void terminate_hook() noexcept
{
    try {
        if (log::is_initialized())
            log::error(log::CORE, "{}", panic_log_message(current_panic_info()));
    } catch (...) {
        // Reporting must not stop the termination.
    }
    if (s_previous_handler)
        s_previous_handler();
    std::abort();
}

}

std::string panic_log_message(PanicInfo const& info)
{
    std::string message = "panicked at ";
    if (info.location)
        message += fmt::format("{}:{}:{}", info.location->file, info.location->line, info.location->column);
    else
        message += "<unknown location>";
    if (info.payload)
        message += fmt::format(":\n{}", *info.payload);
    return message;
}

void install_panic_hook()
{
    static std::once_flag once;
    std::call_once(once, [] { s_previous_handler = std::set_terminate(terminate_hook); });
}

void panic(std::string message, std::source_location location)
{
    PanicInfo info { PanicLocation { location.file_name(), location.line(), location.column() }, std::move(message) };
    auto report = panic_log_message(info);
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(stderr);
    t_panic = std::move(info);
    std::terminate();
}

}
