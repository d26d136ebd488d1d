#include <memory>

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "commands/artifacts/preview_file.hpp"
#include "services/state/invoke.hpp"
#include "services/state/runtime.hpp"
#include "log/logging.hpp"
#include "config/window_grants.hpp"
#include "quorvel/json/parse.hpp"
#include "platform/x11_global_shortcut.hpp"
#include "shell/bridge_script.hpp"
#include "shell/js_property.hpp"
#include "shell/page_bytes.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

namespace {

    // A view that may be destroyed meanwhile: made and read on the GTK thread, let go on any.
    class ViewRef {
    public:
        explicit ViewRef(WebKitWebView* view) { g_weak_ref_init(&m_ref, view); }
        ~ViewRef() { g_weak_ref_clear(&m_ref); }
        ViewRef(ViewRef const&) = delete;
        ViewRef& operator=(ViewRef const&) = delete;
        // A new reference, or null once the view is gone.
        WebKitWebView* get() { return static_cast<WebKitWebView*>(g_weak_ref_get(&m_ref)); }

    private:
        GWeakRef m_ref;
    };

    // Answers one page call through its WebKit reply, as text only: the reply's error message, which WebKit hands
    // to the page as the text it is given. A reply's value would have to be made in WebKit's own script context
    // for page calls, and WebKit lets that context go after 10 s without calls and makes a new one; a value made
    // in the context of the call's message a moment later is then read in another script engine than its own,
    // which corrupts both (docs/architecture.md, "Two crashes"). The page tells an answer from a failure of the
    // web view by its form: an answer document begins with "{", a text answer ends with TEXT_MARK.
    // Any thread may answer; the reply itself is touched only on the GTK thread, and workers never wait for it.
    class ReplyResponder final : public InvokeResponder {
    public:
        explicit ReplyResponder(WebKitScriptMessageReply* reply)
            : m_reply(webkit_script_message_reply_ref(reply))
        {
        }
        ~ReplyResponder() override
        {
            auto* reply = m_reply;
            if (is_ui_thread()) {
                webkit_script_message_reply_unref(reply);
                return;
            }
            post_to_ui([reply] { webkit_script_message_reply_unref(reply); });
        }

        void resolve(std::string json) override { answer(wrapped("{\"ok\":", json)); }
        // The page receives {ok: text} as an object: nothing to quote here and nothing to parse there. A text
        // that a C string cannot carry whole (a NUL in it) or that is not UTF-8 goes quoted instead.
        void resolve_text(std::string text) override
        {
            if (text.find('\0') != std::string::npos
                || !g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
                InvokeResponder::resolve_text(std::move(text));
                return;
            }
            text.push_back(TEXT_MARK);
            answer(std::move(text));
        }
        void reject(std::string json) override { answer(wrapped("{\"err\":", json)); }
        void refuse(std::string const& message) override { answer("{\"refused\":" + quoted(message) + "}"); }
        // Hands `file` to the page of `view` through the page bytes module, answering {bytes: handle}, or the
        // read failure when the page could not take it. Any thread.
        void resolve_file(std::shared_ptr<ViewRef> view, artifacts::PreviewFile file)
        {
            auto* reply = webkit_script_message_reply_ref(m_reply);
            post_to_ui([reply, view = std::move(view), file = std::move(file)]() mutable {
                auto* page = view->get();
                if (!page) {
                    // The window is gone, and the page with it.
                    webkit_script_message_reply_unref(reply);
                    return;
                }
                send_page_bytes(page, std::move(file), [reply](std::optional<double> handle) {
                    if (handle) {
                        send(reply, fmt::format("{{\"bytes\":{}}}", *handle));
                    } else {
                        auto error = QuorvelError { ErrorKind::Internal, artifacts::READ_FAILED };
                        send(reply, wrapped("{\"err\":", json::dump(encode(error))));
                    }
                    webkit_script_message_reply_unref(reply);
                });
                g_object_unref(page);
            });
        }

    private:
        static constexpr char TEXT_MARK = '\x01';

        // One allocation: an answer may be a preview file's tens of megabytes.
        static std::string wrapped(std::string_view opening, std::string const& json)
        {
            std::string text;
            text.reserve(opening.size() + json.size() + 1);
            text.append(opening).append(json).append("}");
            return text;
        }
        static std::string quoted(std::string const& text)
        {
            return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }

        void answer(std::string text)
        {
            if (is_ui_thread()) {
                send(m_reply, std::move(text));
                return;
            }
            // The responder may die on the worker right after this; the task keeps its own reference.
            auto* reply = webkit_script_message_reply_ref(m_reply);
            post_to_ui([reply, text = std::move(text)]() mutable {
                send(reply, std::move(text));
                webkit_script_message_reply_unref(reply);
            });
        }
        // WebKit reads the message as a C string of UTF-8: an answer document that is neither (it never is; the
        // documents are made by the JSON writer) is a failure, not a cut or empty answer.
        static void send(WebKitScriptMessageReply* reply, std::string text)
        {
            if (text.find('\0') != std::string::npos
                || !g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
                log::error(log::CORE, "A page call's answer is not UTF-8 text; the call fails instead");
                text = R"({"refused":"The answer could not be sent."})";
            }
            webkit_script_message_reply_return_error_message(reply, text.c_str());
        }

        WebKitScriptMessageReply* m_reply;
    };

    struct Link {
        ShellApp::Impl* impl;
        ShellWindow* window;
        // Known only to the bridge script of the view's main frame.
        std::string key;
    };

    // The longest command name read (the longest in use has 31 bytes; plugin names are short too).
    constexpr double MAX_COMMAND_UNITS = 256;
    // Argument texts longer than this (UTF-16 units, so at least as many bytes) are refused unread.
    constexpr double MAX_ARGUMENT_UNITS = 256.0 * 1024 * 1024;

    void answer_now(WebKitScriptMessageReply* reply, ShellAnswer const& answer)
    {
        auto responder = std::make_shared<ReplyResponder>(reply);
        switch (answer.kind) {
        case ShellAnswer::Kind::Ok:
            responder->resolve(answer.json);
            break;
        case ShellAnswer::Kind::Error:
            responder->reject(answer.json);
            break;
        case ShellAnswer::Kind::Refused:
            responder->refuse(answer.json);
            break;
        }
    }

    // `artifact_read` answered with the file itself, which the page takes as bytes (`ReplyResponder::resolve_file`).
    asio::awaitable<void> read_for_page(InvokeCall call, std::shared_ptr<ViewRef> view)
    {
        ArgumentReader reader { call, "artifact_read" };
        auto qo = reader.state();
        if (!qo)
            co_return;
        std::string target;
        if (!reader.read("target", target))
            co_return;
        auto opened = co_await commands::artifact_open_preview(*qo, std::move(target));
        if (!opened) {
            call.answer.reject(json::dump(encode(opened.error())));
            co_return;
        }
        // The bridge made this call's responder.
        auto responder = std::static_pointer_cast<ReplyResponder>(call.answer.take());
        responder->resolve_file(std::move(view), std::move(*opened));
    }

    constexpr std::string_view PLUGIN_PREFIX = "plugin:";

    // A name beginning "plugin:" → plugin and command; none without the "|", which no grant names.
    std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(std::string_view name)
    {
        name.remove_prefix(PLUGIN_PREFIX.size());
        auto bar = name.find('|');
        if (bar == std::string_view::npos)
            return std::nullopt;
        return std::pair { name.substr(0, bar), name.substr(bar + 1) };
    }

    void handle_call(
        ShellApp::Impl& impl, ShellWindow& window, std::string const& key, JSCValue* message, WebKitScriptMessageReply* reply)
    {
        auto refuse_origin = [&] {
            answer_now(
                reply, ShellAnswer::refused("Calls are accepted only from the application's own pages."));
        };
        // Only the app's own pages reach the native side; a page of any other origin gets no answer but a refusal.
        if (!window.view || !is_app_origin(webkit_web_view_get_uri(window.view))) {
            refuse_origin();
            return;
        }
        if (!jsc_value_is_object(message)) {
            answer_now(reply, ShellAnswer::refused("The call is not readable."));
            return;
        }
        // Only the main frame's bridge knows the key: a call posted from a frame inside the page is refused.
        JsProperty sent_key { message, "key" };
        if (!sent_key.is_string() || sent_key.length() != static_cast<double>(key.size()) || sent_key.text() != key) {
            refuse_origin();
            return;
        }
        // The GTK thread reads the name and the length of the arguments, never the arguments themselves.
        JsProperty name_value { message, "command" };
        JsProperty args_value { message, "args" };
        if (!name_value.is_string() || name_value.length() > MAX_COMMAND_UNITS || !args_value.is_string()) {
            answer_now(reply, ShellAnswer::refused("The call is not readable."));
            return;
        }
        auto command = name_value.text();
        // No command has a NUL in its name: such a name is unknown whatever comes before the NUL.
        if (command.find('\0') != std::string::npos) {
            answer_now(reply, ShellAnswer::refused(command_not_found_message(command)));
            return;
        }
        if (args_value.length() > MAX_ARGUMENT_UNITS) {
            answer_now(reply,
                ShellAnswer::refused(invalid_args_message(command, "args", "the arguments are larger than 256 MiB")));
            return;
        }

        // Every "plugin:" name is the shell's: one that no grant names (a malformed one included) is an ACL refusal.
        if (command.starts_with(PLUGIN_PREFIX)) {
            auto plugin_command = split_plugin_command(command);
            if (!plugin_command
                || !config::is_command_granted(window.label, plugin_command->first, plugin_command->second)) {
                answer_now(reply, ShellAnswer::refused(fmt::format("Command {} not allowed by ACL", command)));
                return;
            }
            auto [plugin, name] = *plugin_command;
            // The shell's own commands are small and run here; their arguments are read with the depth limit.
            auto args = json::parse(args_value.text());
            if (!args) {
                answer_now(reply, ShellAnswer::refused("The call is not readable."));
                return;
            }
            answer_now(reply, run_shell_command(impl, window.label, plugin, name, *args));
            return;
        }

        auto responder = std::make_shared<ReplyResponder>(reply);
        InvokeCall call { command, args_value.text(), CallAnswer { responder }, impl.self->shared_from_this() };
        // A preview read asked for as bytes, where the page has the module to take them.
        JsProperty as_value { message, "as" };
        if (command == "artifact_read" && window.page_bytes && as_value.is_string() && as_value.length() == 5
            && as_value.text() == "bytes") {
            auto view = std::make_shared<ViewRef>(window.view);
            spawn_command(std::move(call), [view](InvokeCall call) { return read_for_page(std::move(call), view); });
            return;
        }
        if (!invoke_handler(call))
            call.answer.refuse(command_not_found_message(call.command));
    }

    gboolean on_message(
        WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) noexcept
    {
        auto* link = static_cast<Link*>(data);
        try {
            handle_call(*link->impl, *link->window, link->key, message, reply);
        } catch (std::exception const& e) {
            log::error(log::CORE, "A page call failed: {}", e.what());
            webkit_script_message_reply_return_error_message(reply, "The call failed unexpectedly.");
        }
        return TRUE;
    }

}

void install_bridge(ShellApp::Impl& impl, ShellWindow& window)
{
    auto name = std::string(BRIDGE_HANDLER);
    webkit_user_content_manager_register_script_message_handler_with_reply(window.content, name.c_str(), nullptr);
    auto key = make_bridge_key();
    auto signal = "script-message-with-reply-received::" + name;
    g_signal_connect_data(
        window.content, signal.c_str(), G_CALLBACK(on_message), new Link { &impl, &window, key },
        +[](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags {});

    std::string layout { DEFAULT_DECORATION_LAYOUT };
    gchar* setting = nullptr;
    g_object_get(gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(window.window))), "gtk-decoration-layout",
        &setting, nullptr);
    if (setting && *setting)
        layout = setting;
    g_free(setting);
    auto locale = window.label == "main" ? std::optional<std::string>(system_locale_tag()) : std::nullopt;
    auto source = bridge_script(window.label, window.number, key, layout,
        locale ? std::optional<std::string_view>(*locale) : std::nullopt, platform::global_shortcuts_through_portal());
    auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(window.content, script);
    webkit_user_script_unref(script);

    // A page that reloads loses its callbacks; its listeners go with them.
    struct LoadLink {
        ShellApp::Impl* impl;
        std::string label;
    };
    g_signal_connect_data(
        window.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
            if (event == WEBKIT_LOAD_COMMITTED) {
                auto* link = static_cast<LoadLink*>(data);
                link->impl->events.forget_window(link->label);
            }
        }),
        new LoadLink { &impl, window.label }, +[](gpointer data, GClosure*) { delete static_cast<LoadLink*>(data); },
        GConnectFlags {});
}

}
