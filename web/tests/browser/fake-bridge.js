// Injected before any page script: a stand-in for the native bridge. It answers from window.__SCENARIO__
// (set by an earlier init script), logs every call, keeps event listeners and lets the test push events.
(() => {
    const scenario = window.__SCENARIO__ ?? {};
    const callbacks = new Map();
    const listeners = [];
    let nextCallback = 1;
    let nextListener = 1;
    const calls = [];
    window.__FAKE__ = { calls, listeners };

    const deliver = (event, payload) => {
        for (const listener of listeners.filter((l) => l.event === event)) {
            callbacks.get(listener.handler)?.({ event, id: listener.id, payload });
        }
    };
    window.__FAKE__.push = deliver;

    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    // With scenario.api, the web API's session and device routes answer from memory; without it, null as before.
    const api = scenario.api ? { sessions: [...(scenario.api.sessions ?? [])], devices: scenario.api.devices ?? [], next: 1 } : null;
    // The billing routes answer from scenario.billing; without it the account has no billing (404).
    let billing = scenario.billing ?? null;
    const notFound = { kind: "not_found", message: "Not found", status: 404, code: "NOT_FOUND", details: [] };
    const billingRoute = ({ method, path, body }) => {
        if (billing === null) throw notFound;
        if (method === "POST" && path === "/v1/billing/extra-usage") billing = { ...billing, extra_usage: { ...billing.extra_usage, enabled: body.enabled } };
        return billing;
    };
    // Saved preferences outlive a reload (session storage), as preferences.json outlives a restart.
    const readSaved = () => {
        try {
            return JSON.parse(sessionStorage.getItem("fake-preferences") ?? "null");
        } catch {
            return null;
        }
    };
    const apiRoute = ({ method, path, body }) => {
        const id = decodeURIComponent(path.split("?")[0].split("/")[3] ?? "");
        if (method === "GET" && /^\/v1\/sessions\/[^/]+\/history/.test(path)) return scenario.api.history?.[id] ?? [];
        if (method === "GET" && path.startsWith("/v1/sessions")) return api.sessions;
        if (method === "GET" && path.startsWith("/v1/devices")) return api.devices;
        if (method === "POST" && path === "/v1/sessions") {
            const session = { id: `s-${api.next++}`, title: body.title, device_id: body.device_id, workspace_id: body.workspace_id ?? "w-remote", created_at: new Date().toISOString() };
            api.sessions.unshift(session);
            return session;
        }
        const session = api.sessions.find((s) => s.id === id);
        if (method === "PATCH" && session) return Object.assign(session, { title: body.title });
        if (method === "DELETE" && session) api.sessions.splice(api.sessions.indexOf(session), 1);
        return null;
    };
    const answers = {
        load_preferences: async () => {
            await sleep(scenario.preferencesDelayMs ?? 0);
            return readSaved() ?? { theme: "dark", quick_pane_shortcut: null, language: null, run_notifications: true, ...scenario.preferences };
        },
        save_preferences: async (args) => {
            sessionStorage.setItem("fake-preferences", JSON.stringify(args.preferences));
            return null;
        },
        auth_restore: async () => ("account" in scenario ? scenario.account : { id: "acc-1", email: "artist@example.com", role: "member" }),
        auth_login: async (args) => ({ id: "acc-2", email: args.email, role: "member" }),
        auth_register: async () => "reg-1",
        auth_verify_email: async () => null,
        auth_resend_verification: async () => null,
        auth_logout: async () => null,
        connection_info: async () => ({ api_url: "https://api.quorvel.test", portal_url: "https://portal.quorvel.test", development: false }),
        cleanup_old_recovery_files: async () => 0,
        save_emergency_data: async () => null,
        update_info: async () => ({ enabled: false, version: "0.1.0", platform: null, ...scenario.updateInfo }),
        get_default_quick_pane_shortcut: async () => "CommandOrControl+Shift+.",
        update_quick_pane_shortcut: async () => null,
        api_request: async (args) => (args.path.startsWith("/v1/billing/") ? billingRoute(args) : api ? apiRoute(args) : null),
        // A finished run's events, replayed from scenario.replays[runId] through the channel, then the end.
        api_stream_run_events: async (args) => {
            const channel = Number(String(args.channel).split(":")[1]);
            const frames = scenario.replays?.[args.runId] ?? [];
            frames.forEach((message, index) => callbacks.get(channel)?.({ index, message }));
            callbacks.get(channel)?.({ index: frames.length, end: true });
            return "closed";
        },
        "plugin:os|platform": async () => scenario.platform ?? "linux",
        "plugin:os|locale": async () => scenario.locale ?? "en-US",
        "plugin:window|is_fullscreen": async () => scenario.fullscreen ?? false,
        "plugin:event|listen": async (args) => {
            const id = nextListener++;
            listeners.push({ id, event: args.event, target: args.target, handler: args.handler });
            return id;
        },
        "plugin:event|unlisten": async (args) => {
            const index = listeners.findIndex((l) => l.id === args.eventId);
            if (index >= 0) listeners.splice(index, 1);
            return null;
        },
        "plugin:event|emit": async (args) => {
            deliver(args.event, args.payload);
            return null;
        },
    };

    window.__QUORVEL_BRIDGE__ = {
        currentWindow: { label: "main" },
        async invoke(command, args) {
            calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
            // A scripted failure rejects with the command's error value, as the shell does.
            const failure = scenario.errors?.[command];
            if (failure) throw failure;
            const answer = answers[command];
            return answer ? answer(args) : null;
        },
        registerCallback(callback) {
            const id = nextCallback++;
            callbacks.set(id, callback);
            return id;
        },
        unregisterCallback(id) {
            callbacks.delete(id);
        },
    };
})();
