#include "shell/web_view_log_sink.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "shell/bridge_script.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

namespace {

    class WebViewLogSink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        WebViewLogSink(std::weak_ptr<bool> alive, ShellApp::Impl* impl)
            : m_alive(std::move(alive))
            , m_impl(impl)
        {
        }

    protected:
        void sink_it_(spdlog::details::log_msg const& message) override
        {
            spdlog::memory_buf_t formatted;
            formatter_->format(message, formatted);
            std::string line(formatted.data(), formatted.size());
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            auto level = spdlog::level::to_string_view(message.level);
            // Logged from any thread; the pages are reached on the GTK thread only.
            post_to_ui([alive = m_alive, impl = m_impl, script = console_script({ level.data(), level.size() }, line)] {
                if (!alive.lock())
                    return;
                for (auto& [label, window] : impl->windows)
                    impl->evaluate(*window, script);
            });
        }
        void flush_() override { }

    private:
        std::weak_ptr<bool> m_alive;
        ShellApp::Impl* m_impl;
    };

}

spdlog::sink_ptr make_web_view_log_sink(std::weak_ptr<bool> alive, ShellApp::Impl* impl)
{
    return std::make_shared<WebViewLogSink>(std::move(alive), impl);
}

}
