#include "shell/bridge_script.hpp"

#include <algorithm>
#include <cstdlib>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::shell {

namespace {

    // A call crosses as {key, command, args} with the arguments already JSON text, so the native side reads
    // only the name and hands the text on untouched; the answer comes back as JSON text:
    // {"ok": value}, {"err": value} (the command's error value) or {"refused": text}. A text answer comes
    // as the text itself followed by "\u0001", taken as {ok: text}, so a preview's tens of megabytes are neither
    // quoted nor parsed. Both come as the message of the reply's failure, the one reply form that carries text
    // alone (bridge.cpp says why); a failure of the web view itself is neither form and is thrown on. A call
    // posted with as: "bytes" (only where the page bytes module is in this page) may be answered {bytes: handle}:
    // the file's bytes wait in the page under that handle, taken once as an ArrayBuffer.
    constexpr std::string_view BRIDGE_SOURCE = R"JS(
(function () {
    "use strict";
    if (window.__QUORVEL_BRIDGE__) return;
    const post = window.webkit.messageHandlers.quorvel.postMessage.bind(window.webkit.messageHandlers.quorvel);
    const label = __QUORVEL_LABEL__;
    const key = __QUORVEL_KEY__;
    const callbacks = new Map();
    const callbackStride = __QUORVEL_STRIDE__;
    let nextCallback = __QUORVEL_NUMBER__ + callbackStride;

    function answerIn(failure) {
        const text = typeof failure === "string" ? failure : failure && typeof failure.message === "string" ? failure.message : null;
        if (text !== null && text.endsWith("\u0001")) return { ok: text.slice(0, -1) };
        if (text !== null && text.startsWith("{")) return JSON.parse(text);
        throw failure;
    }
    // The page bytes module, where it is loaded; looked up at each call, as it may set it after this script.
    const bytesTaker = () => (typeof window.__QUORVEL_TAKE_BYTES__ === "function" ? window.__QUORVEL_TAKE_BYTES__ : null);
    async function invoke(command, args, options) {
        if (typeof command !== "string") throw new TypeError("command must be a text");
        const call = { key, command, args: JSON.stringify(args === undefined ? {} : args) };
        const takeBytes = options && options.as === "bytes" ? bytesTaker() : null;
        if (takeBytes) call.as = "bytes";
        const answer = await post(call).then((reply) => reply, answerIn);
        if (takeBytes && "bytes" in answer) {
            const buffer = takeBytes(answer.bytes);
            if (!(buffer instanceof ArrayBuffer)) throw { code: null, details: null, kind: "internal", message: "The file could not be read.", status: null };
            return new Uint8Array(buffer);
        }
        if ("ok" in answer) return answer.ok;
        if ("err" in answer) throw answer.err;
        throw answer.refused;
    }
    function registerCallback(fn, once) {
        const id = nextCallback;
        nextCallback += callbackStride;
        callbacks.set(id, once ? (value) => { callbacks.delete(id); fn(value); } : fn);
        return id;
    }
    function unregisterCallback(id) {
        callbacks.delete(id);
    }
    function eventTarget(target) {
        if (typeof target === "string") return { kind: "AnyLabel", label: target };
        if (target && typeof target === "object") return target;
        return { kind: "Any" };
    }
    async function listen(event, handler, options) {
        const callback = registerCallback(handler);
        let eventId;
        try {
            eventId = await invoke("plugin:event|listen", { event, target: eventTarget(options && options.target), handler: callback });
        } catch (error) {
            unregisterCallback(callback);
            throw error;
        }
        return async () => {
            unregisterCallback(callback);
            await invoke("plugin:event|unlisten", { event, eventId });
        };
    }
    async function once(event, handler, options) {
        let stop = async () => {};
        stop = await listen(event, (message) => {
            stop();
            handler(message);
        }, options);
        return stop;
    }
    const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
    const emitTo = (target, event, payload) => invoke("plugin:event|emit_to", { target: eventTarget(target), event, payload });
    const windowCommand = (name, extra) => invoke("plugin:window|" + name, Object.assign({ label }, extra || {}));
    const currentWindow = Object.freeze({
        label,
        decorationLayout: __QUORVEL_DECORATION_LAYOUT__,
        close: () => windowCommand("close"),
        minimize: () => windowCommand("minimize"),
        toggleMaximize: () => windowCommand("toggle_maximize"),
        setFullscreen: (value) => windowCommand("set_fullscreen", { value: !!value }),
        isFullscreen: () => windowCommand("is_fullscreen"),
        show: () => windowCommand("show"),
        hide: () => windowCommand("hide"),
        setFocus: () => windowCommand("set_focus"),
        isVisible: () => windowCommand("is_visible"),
        isFocused: () => windowCommand("is_focused"),
        async onFocusChanged(handler) {
            const target = { kind: "Window", label };
            const stopFocus = await listen("quorvel://focus", (e) => handler(Object.assign({}, e, { payload: true })), { target });
            const stopBlur = await listen("quorvel://blur", (e) => handler(Object.assign({}, e, { payload: false })), { target });
            return () => { stopFocus(); stopBlur(); };
        },
    });
    const bridge = {
        invoke, registerCallback, unregisterCallback, listen, once, unlisten: (event, eventId) => invoke("plugin:event|unlisten", { event, eventId }),
        emit, emitTo, currentWindow, systemLocale: __QUORVEL_SYSTEM_LOCALE__, shortcutsThroughPortal: __QUORVEL_SHORTCUTS_PORTAL__,
        __deliver(id, value) {
            const fn = callbacks.get(id);
            if (fn) fn(value);
        },
    };
    Object.defineProperty(window, "__QUORVEL_BRIDGE__", { value: Object.freeze(bridge), writable: false, configurable: false });
    Object.defineProperty(window, "__QUORVEL_IN_SHELL__", { value: true, writable: false, configurable: false });
})();
)JS";

}

std::string make_bridge_key()
{
    std::random_device random;
    std::string key;
    for (int i = 0; i < 4; ++i)
        key += fmt::format("{:08x}", random());
    return key;
}

std::string bridge_script(std::string_view label, std::uint32_t number, std::string_view key,
    std::string_view decoration_layout, std::optional<std::string_view> system_locale, std::optional<bool> shortcuts_through_portal)
{
    std::string source { BRIDGE_SOURCE };
    auto fill = [&](std::string_view placeholder, std::string const& value) {
        source.replace(source.find(placeholder), placeholder.size(), value);
    };
    fill("__QUORVEL_LABEL__", nlohmann::json(std::string(label)).dump());
    fill("__QUORVEL_KEY__", nlohmann::json(std::string(key)).dump());
    fill("__QUORVEL_DECORATION_LAYOUT__",
        nlohmann::json(std::string(decoration_layout)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    fill("__QUORVEL_SYSTEM_LOCALE__",
        system_locale ? nlohmann::json(std::string(*system_locale)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      : std::string("null"));
    fill("__QUORVEL_SHORTCUTS_PORTAL__", shortcuts_through_portal ? (*shortcuts_through_portal ? "true" : "false") : "null");
    fill("__QUORVEL_STRIDE__", std::to_string(CALLBACK_STRIDE));
    fill("__QUORVEL_NUMBER__", std::to_string(number % CALLBACK_STRIDE));
    return source;
}

std::string system_locale_tag()
{
    for (auto const* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        auto const* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string tag = value;
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag == "C" || tag == "POSIX")
            return "en-US";
        std::replace(tag.begin(), tag.end(), '_', '-');
        return tag;
    }
    return "en-US";
}

std::string deliver_script(std::uint32_t callback, std::string_view json_value)
{
    return fmt::format("window.__QUORVEL_BRIDGE__&&window.__QUORVEL_BRIDGE__.__deliver({},{});", callback, json_value);
}

std::string console_script(std::string_view level, std::string_view line)
{
    auto method = level == "error" || level == "critical" ? "error"
        : level.starts_with("warn")                       ? "warn"
        : level == "debug"                                ? "debug"
                                                          : "info";
    return fmt::format("console.{}({});", method,
        nlohmann::json(std::string(line)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}
