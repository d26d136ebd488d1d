// Exercises the native bridge so that the end-to-end tests can read each outcome from an element by id.

const page = document.body.dataset.page;
const bridge = window.__QUORVEL_BRIDGE__;

function show(id, text) {
    const element = document.getElementById(id);
    if (element) element.textContent = text;
}

function describe(error) {
    if (typeof error === "string") return error;
    if (error instanceof Error) return error.message;
    return JSON.stringify(error);
}

function append(listId, text) {
    const list = document.getElementById(listId);
    if (!list) return;
    const item = document.createElement("li");
    item.textContent = text;
    list.appendChild(item);
}

async function outcome(id, promise) {
    try {
        show(id, `ok: ${JSON.stringify(await promise)}`);
    } catch (error) {
        show(id, `error: ${describe(error)}`);
    }
}

// An inline script must be refused by the page's content security policy.
function probeInlineScript() {
    window.__quorvelInlineRan = false;
    const script = document.createElement("script");
    script.textContent = "window.__quorvelInlineRan = true;";
    document.head.appendChild(script);
    show("inline-script", window.__quorvelInlineRan ? "ran" : "blocked");
}

// Frames arrive as {index, message} and finish with {index, end}; list them in arrival order.
function openChannel() {
    const id = bridge.registerCallback((frame) => {
        append("channel-frames", JSON.stringify(frame));
        if (frame && typeof frame === "object" && "end" in frame) {
            show("channel-status", "ended");
            bridge.unregisterCallback(id);
        }
    });
    show("channel-status", "open");
    return `__CHANNEL__:${id}`;
}

// Prefer the shell's own listen; otherwise subscribe the way the web interface's bindings do.
async function listenTo(event) {
    const record = (payload) => append("event-log", `${event} ${JSON.stringify(payload)}`);
    try {
        if (typeof bridge.listen === "function") {
            await bridge.listen(event, record);
            return;
        }
        const handler = bridge.registerCallback((message) => record(message && message.payload));
        await bridge.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler });
    } catch (error) {
        append("event-log", `${event} listen failed: ${describe(error)}`);
    }
}

async function main() {
    if (!bridge) {
        show("bridge-status", "missing");
        return;
    }
    show("bridge-status", "ready");
    // Not awaited: a slow subscription must not hold up the checks below.
    for (const event of ["theme-changed", "quick-pane-submit", "quorvel://files-dropped"]) void listenTo(event);

    await outcome("greet-result", bridge.invoke("greet", { name: page === "main" ? "Quorvel" : "Quick Pane" }));
    if (page === "main") {
        probeInlineScript();
        // Changing the title is granted to no window; reading it is granted to both.
        await outcome("acl-result", bridge.invoke("plugin:window|set_title", { title: "refused" }));
        await outcome("granted-result", bridge.invoke("plugin:window|is_visible", {}));
        const channel = openChannel();
        await outcome("channel-result", bridge.invoke("apps_test", { id: "bridge-check", onStage: channel }));
    } else {
        await outcome("acl-result", bridge.invoke("plugin:os|hostname", {}));
        await outcome("granted-result", bridge.invoke("plugin:window|is_visible", {}));
    }
    show("run-status", "done");
}

main();
