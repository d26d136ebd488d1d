#include <clocale>
#include <cstdlib>

#include "services/state/invoke.hpp"
#include "config/app_identity.hpp"
#include "shell/app_menu.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell_impl.hpp"

namespace quorvel::shell {

namespace {

    using Json = nlohmann::json;

    // A granted command this shell does not carry out: an error that names it, never a silent success.
    ShellAnswer unsupported(std::string_view plugin, std::string_view command)
    {
        return ShellAnswer::refused(fmt::format("plugin:{}|{} is not supported on Linux", plugin, command));
    }

    ShellAnswer bad_argument(std::string_view command, std::string_view key)
    {
        return ShellAnswer::refused(fmt::format("invalid args `{}` for command `{}`", key, command));
    }

    std::optional<std::string> text_arg(Json const& args, char const* key)
    {
        auto found = args.find(key);
        if (found == args.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    }

    std::optional<std::uint32_t> id_arg(Json const& args, char const* key)
    {
        auto found = args.find(key);
        if (found == args.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > UINT32_MAX)
            return std::nullopt;
        return found->get<std::uint32_t>();
    }

    nlohmann::ordered_json payload_arg(Json const& args)
    {
        auto found = args.find("payload");
        return found == args.end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json::parse(found->dump());
    }

    ShellAnswer event_command(ShellApp::Impl& impl, std::string_view caller, std::string_view command, Json const& args)
    {
        auto event = text_arg(args, "event");
        if (!event || !is_valid_event_name(*event))
            return bad_argument(command, "event");
        if (command == "listen") {
            auto target
                = args.contains("target") ? EventTarget::from_json(args["target"]) : std::optional(EventTarget {});
            if (!target)
                return bad_argument(command, "target");
            auto handler = id_arg(args, "handler");
            if (!handler)
                return bad_argument(command, "handler");
            auto event_id = impl.events.listen(caller, *event, std::move(*target), *handler);
            impl.deliver(RunEvent { RunEventKind::Listening, std::string(caller), {}, *event });
            return ShellAnswer::ok(event_id);
        }
        if (command == "unlisten") {
            auto event_id = id_arg(args, "eventId");
            if (!event_id)
                return bad_argument(command, "eventId");
            impl.events.unlisten(*event, *event_id);
            return ShellAnswer::ok(nullptr);
        }
        if (command == "emit") {
            impl.emit_to(*event, payload_arg(args), std::nullopt);
            if (*event == "theme-changed") {
                if (auto* main = impl.window("main"))
                    follow_page_look(impl, *main);
            }
            return ShellAnswer::ok(nullptr);
        }
        if (command == "emit_to") {
            auto target = args.contains("target") ? EventTarget::from_json(args["target"]) : std::nullopt;
            if (!target)
                return bad_argument(command, "target");
            impl.emit_to(*event, payload_arg(args), target);
            return ShellAnswer::ok(nullptr);
        }
        return ShellAnswer::refused(command_not_found_message(fmt::format("plugin:event|{}", command)));
    }

    ShellAnswer os_command(std::string_view command)
    {
        if (command == "platform")
            return ShellAnswer::ok("linux");
        if (command == "locale")
            return ShellAnswer::ok(system_locale_tag());
        if (command == "hostname")
            return ShellAnswer::ok(g_get_host_name());
        if (command == "os_type")
            return ShellAnswer::ok("linux");
        if (command == "arch")
            return ShellAnswer::ok("x86_64");
        if (command == "family")
            return ShellAnswer::ok("unix");
        if (command == "exe_extension")
            return ShellAnswer::ok("");
        if (command == "version") {
            auto const* release = g_get_os_info(G_OS_INFO_KEY_VERSION_ID);
            return ShellAnswer::ok(release ? release : "");
        }
        return ShellAnswer::refused(command_not_found_message(fmt::format("plugin:os|{}", command)));
    }

    ShellAnswer menu_command(ShellApp::Impl& impl, std::string_view command, Json const& args)
    {
        // Only the application menu is built natively; the menu-object operations are not offered.
        if (command != "set_as_app_menu")
            return unsupported("menu", command);
        auto model = parse_app_menu(args);
        if (!model)
            return ShellAnswer::refused(model.error());
        auto* main = impl.window("main");
        if (!main)
            return ShellAnswer::refused("window not found");
        set_app_menu(impl, *main, *model);
        // The menu is built again on every language change: the native pieces turn with the page.
        follow_page_look(impl, *main);
        return ShellAnswer::ok(nullptr);
    }

    ShellAnswer app_command(std::string_view command)
    {
        if (command == "version")
            return ShellAnswer::ok(std::string(config::VERSION));
        if (command == "name")
            return ShellAnswer::ok(std::string(config::PRODUCT_NAME));
        if (command == "identifier")
            return ShellAnswer::ok(std::string(config::IDENTIFIER));
        if (command == "shell_version")
            return ShellAnswer::ok(fmt::format("webkitgtk-{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                webkit_get_micro_version()));
        if (command == "supports_multiple_windows")
            return ShellAnswer::ok(true);
        return unsupported("app", command);
    }

}

ShellAnswer run_shell_command(
    ShellApp::Impl& impl, std::string_view caller, std::string_view plugin, std::string_view command, Json const& args)
{
    if (!args.is_object())
        return ShellAnswer::refused("The call's arguments must be an object.");
    if (plugin == "event")
        return event_command(impl, caller, command, args);
    if (plugin == "window")
        return window_command(impl, caller, command, args);
    if (plugin == "os")
        return os_command(command);
    if (plugin == "app")
        return app_command(command);
    if (plugin == "menu")
        return menu_command(impl, command, args);
    if (plugin == "log" && command == "log")
        return log_command(caller, args);
    if (plugin == "window-state") {
        if (command == "filename")
            return ShellAnswer::ok(".window-state.json");
        // The main window's state is saved at exit and restored at start; the page cannot ask for either.
        return unsupported(plugin, command);
    }
    if (plugin == "webview" && command == "get_all_webviews") {
        nlohmann::ordered_json views = nlohmann::ordered_json::array();
        for (auto const& [label, window] : impl.windows) {
            if (window->view)
                views.push_back({ { "label", label }, { "windowLabel", label } });
        }
        return ShellAnswer::ok(views);
    }
    if (plugin == "path" || plugin == "image" || plugin == "resources" || plugin == "tray" || plugin == "webview"
        || plugin == "app" || plugin == "menu")
        return unsupported(plugin, command);
    return ShellAnswer::refused(command_not_found_message(fmt::format("plugin:{}|{}", plugin, command)));
}

}
