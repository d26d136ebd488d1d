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

    // Answers one page call through its WebKit reply. Any thread may answer; the reply itself is touched only on
    // the GTK thread, and workers never wait for it.
    class ReplyResponder final : public InvokeResponder {
    public:
        ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
            : m_reply(webkit_script_message_reply_ref(reply))
            , m_context(JSC_CONTEXT(g_object_ref(context)))
        {
        }
        ~ReplyResponder() override
        {
            auto* reply = m_reply;
            auto* context = m_context;
            if (is_ui_thread()) {
                release(reply, context);
                return;
            }
            post_to_ui([reply, context] { release(reply, context); });
        }

        void resolve(std::string json) override { answer(wrapped("{\"ok\":", json)); }
        // The page receives {ok: text} as an object: nothing to quote here and nothing to parse there.
        void resolve_text(std::string text) override
        {
            if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
                InvokeResponder::resolve_text(std::move(text));
                return;
            }
            answer(std::move(text), Form::Text);
        }
        void reject(std::string json) override { answer(wrapped("{\"err\":", json)); }
        void refuse(std::string const& message) override { answer("{\"refused\":" + quoted(message) + "}"); }
        // Hands `file` to the page of `view` through the page bytes module, answering {bytes: handle}, or the
        // read failure when the page could not take it. Any thread.
        void resolve_file(std::shared_ptr<ViewRef> view, artifacts::PreviewFile file)
        {
            auto* reply = webkit_script_message_reply_ref(m_reply);
            auto* context = JSC_CONTEXT(g_object_ref(m_context));
            post_to_ui([reply, context, view = std::move(view), file = std::move(file)]() mutable {
                auto* page = view->get();
                if (!page) {
                    // The window is gone, and the page with it.
                    release(reply, context);
                    return;
                }
                send_page_bytes(page, std::move(file), [reply, context](std::optional<double> handle) {
                    if (handle) {
                        auto* answer = jsc_value_new_object(context, nullptr, nullptr);
                        auto* number = jsc_value_new_number(context, *handle);
                        jsc_value_object_set_property(answer, "bytes", number);
                        g_object_unref(number);
                        webkit_script_message_reply_return_value(reply, answer);
                        g_object_unref(answer);
                    } else {
                        auto error = QuorvelError { ErrorKind::Internal, artifacts::READ_FAILED };
                        send(reply, context, wrapped("{\"err\":", json::dump(encode(error))), Form::Json);
                    }
                    release(reply, context);
                });
                g_object_unref(page);
            });
        }

    private:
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
        static void release(WebKitScriptMessageReply* reply, JSCContext* context)
        {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
        // Json: an answer document for the page to parse. Text: the text of an answer {ok: text}.
        enum class Form { Json, Text };

        void answer(std::string text, Form form = Form::Json)
        {
            if (is_ui_thread()) {
                send(m_reply, m_context, std::move(text), form);
                return;
            }
            // The responder may die on the worker right after this; the task keeps its own references.
            auto* reply = webkit_script_message_reply_ref(m_reply);
            auto* context = JSC_CONTEXT(g_object_ref(m_context));
            post_to_ui([reply, context, text = std::move(text), form]() mutable {
                send(reply, context, std::move(text), form);
                release(reply, context);
            });
        }
        static void send(WebKitScriptMessageReply* reply, JSCContext* context, std::string text, Form form)
        {
            // From bytes, not from a C string: WebKit widens a C string to UTF-16 before it finds that the text is
            // ASCII, a copy twice the size of a preview model's tens of megabytes of base64.
            auto* held = new std::string(std::move(text));
            auto* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                [](gpointer data) { delete static_cast<std::string*>(data); }, held);
            auto* value = jsc_value_new_string_from_bytes(context, bytes);
            g_bytes_unref(bytes);
            if (form == Form::Text) {
                auto* answer = jsc_value_new_object(context, nullptr, nullptr);
                jsc_value_object_set_property(answer, "ok", value);
                g_object_unref(value);
                value = answer;
            }
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        }

        WebKitScriptMessageReply* m_reply;
        JSCContext* m_context;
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

    void answer_now(WebKitScriptMessageReply* reply, JSCContext* context, ShellAnswer const& answer)
    {
        auto responder = std::make_shared<ReplyResponder>(reply, context);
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
        auto* context = jsc_value_get_context(message);
        auto refuse_origin = [&] {
            answer_now(
                reply, context, ShellAnswer::refused("Calls are accepted only from the application's own pages."));
        };
        // Only the app's own pages reach the native side; a page of any other origin gets no answer but a refusal.
        if (!window.view || !is_app_origin(webkit_web_view_get_uri(window.view))) {
            refuse_origin();
            return;
        }
        if (!jsc_value_is_object(message)) {
            answer_now(reply, context, ShellAnswer::refused("The call is not readable."));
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
            answer_now(reply, context, ShellAnswer::refused("The call is not readable."));
            return;
        }
        auto command = name_value.text();
        // No command has a NUL in its name: such a name is unknown whatever comes before the NUL.
        if (command.find('\0') != std::string::npos) {
            answer_now(reply, context, ShellAnswer::refused(command_not_found_message(command)));
            return;
        }
        if (args_value.length() > MAX_ARGUMENT_UNITS) {
            answer_now(reply, context,
                ShellAnswer::refused(invalid_args_message(command, "args", "the arguments are larger than 256 MiB")));
            return;
        }

        // Every "plugin:" name is the shell's: one that no grant names (a malformed one included) is an ACL refusal.
        if (command.starts_with(PLUGIN_PREFIX)) {
            auto plugin_command = split_plugin_command(command);
            if (!plugin_command
                || !config::is_command_granted(window.label, plugin_command->first, plugin_command->second)) {
                answer_now(reply, context, ShellAnswer::refused(fmt::format("Command {} not allowed by ACL", command)));
                return;
            }
            auto [plugin, name] = *plugin_command;
            // The shell's own commands are small and run here; their arguments are read with the depth limit.
            auto args = json::parse(args_value.text());
            if (!args) {
                answer_now(reply, context, ShellAnswer::refused("The call is not readable."));
                return;
            }
            answer_now(reply, context, run_shell_command(impl, window.label, plugin, name, *args));
            return;
        }

        auto responder = std::make_shared<ReplyResponder>(reply, context);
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
