#include "shell/startup_report.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <glib.h>

namespace quorvel::shell {

namespace {

    constexpr char const* HANDLER = "quorvelStartup";

    // Waits for the page's "quorvel-first-screen" mark, then posts its timings once; then the time of the
    // "quorvel-first-screen-live" mark.
    constexpr char const* REPORT_SCRIPT = R"js((() => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvelStartup;
    if (!handler || typeof PerformanceObserver !== "function") return;
    let sent = false;
    const report = (screen) => {
        if (sent) return;
        sent = true;
        const nav = performance.getEntriesByType("navigation")[0];
        const pick = (entry, names) => Object.fromEntries(names.map((name) => [name, entry ? entry[name] : null]));
        const marks = {};
        for (const mark of performance.getEntriesByType("mark")) if (!(mark.name in marks)) marks[mark.name] = mark.startTime;
        const paints = {};
        for (const paint of performance.getEntriesByType("paint")) paints[paint.name] = paint.startTime;
        const resources = performance.getEntriesByType("resource").map((entry) => ({
            name: entry.name.replace(location.origin, ""), start: entry.startTime, end: entry.responseEnd,
        }));
        handler.postMessage(JSON.stringify({
            screen,
            origin: Date.now() - performance.now(),
            navigation: pick(nav, ["fetchStart", "responseStart", "responseEnd", "domInteractive",
                "domContentLoadedEventStart", "domContentLoadedEventEnd", "loadEventEnd"]),
            marks, paints, resources,
        }));
    };
    let liveSent = false;
    new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
            if (entry.name === "quorvel-first-screen") report(entry.detail && entry.detail.screen);
            // The main script's own first screen painted: later than the above when the page drew a screen itself.
            if (entry.name === "quorvel-first-screen-live" && !liveSent) {
                liveSent = true;
                const marks = {};
                for (const mark of performance.getEntriesByType("mark")) if (!(mark.name in marks)) marks[mark.name] = mark.startTime;
                handler.postMessage(JSON.stringify({ live: entry.startTime, origin: Date.now() - performance.now(), marks }));
            }
        }
    }).observe({ type: "mark", buffered: true });
})();)js";

    double now_ms()
    {
        using namespace std::chrono;
        return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
    }

}

void install_startup_report(WebKitWebView* view, WebKitUserContentManager* content)
{
    if (!g_getenv("QUORVEL_REPORT_FIRST_LOAD"))
        return;
    webkit_user_content_manager_register_script_message_handler(content, HANDLER);
    g_signal_connect(content, "script-message-received::quorvelStartup",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) noexcept {
            auto* value = webkit_javascript_result_get_js_value(result);
            if (!jsc_value_is_string(value))
                return;
            gchar* text = jsc_value_to_string(value);
            std::fprintf(stderr, "first-screen %s\n", text);
            std::fflush(stderr);
            g_free(text);
        }),
        nullptr);
    auto* script = webkit_user_script_new(REPORT_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Each resource the view loads, from its request until the UI process sees it finished: "startup-resource
    // <uri> <started> <finished>" (ms since the epoch). The benchmark reads the main script's line.
    g_signal_connect(view, "resource-load-started",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer) noexcept {
            auto* started = new double(now_ms());
            g_signal_connect_data(resource, "finished",
                G_CALLBACK(+[](WebKitWebResource* done, gpointer data) noexcept {
                    auto* at = static_cast<double*>(data);
                    std::fprintf(stderr, "startup-resource %s %.1f %.1f\n", webkit_web_resource_get_uri(done), *at, now_ms());
                    std::fflush(stderr);
                }),
                started, +[](gpointer data, GClosure*) { delete static_cast<double*>(data); }, GConnectFlags {});
        }),
        nullptr);
    // When the window is mapped (asked of the X server): "startup-mapped <ms since the epoch>".
    g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget*, gpointer) noexcept {
        static bool mapped = false;
        if (std::exchange(mapped, true))
            return;
        std::fprintf(stderr, "startup-mapped %.1f\n", now_ms());
        std::fflush(stderr);
    }),
        nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
        static bool committed = false;
        static bool finished = false;
        if (event == WEBKIT_LOAD_COMMITTED && !committed) {
            committed = true;
            std::fprintf(stderr, "startup-committed %.1f\n", now_ms());
        } else if (event == WEBKIT_LOAD_FINISHED && !finished) {
            finished = true;
            std::fprintf(stderr, "startup-loaded %.1f\nfirst-load\n", now_ms());
        }
        std::fflush(stderr);
    }),
        nullptr);
}

}
