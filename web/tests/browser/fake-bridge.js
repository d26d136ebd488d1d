// Injected before any page script: a stand-in for the native bridge. It answers from window.__SCENARIO__
// (set by an earlier init script) or its "answers" table, logs every call, keeps event listeners and lets the test push
// events.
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
    // The commands in scenario.held answer only once the test calls release(command), so a test of what shows
    // before an answer arrives does not depend on how busy the machine is.
    const holds = new Map((scenario.held ?? []).map((command) => {
        let release;
        const released = new Promise((resolve) => (release = resolve));
        return [command, { released, release }];
    }));
    window.__FAKE__.release = (command) => holds.get(command)?.release();
    const heldBack = (command) => holds.get(command)?.released;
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
    // Conversations: histories per session, scripted run streams (frames sent on the channel, then the end),
    // the helper's status with its pending approvals, and the run and message routes.
    const runs = scenario.runs ?? { history: {}, streams: {}, status: {} };
    const runRoute = ({ method, path, body }) => {
        const parts = path.split("?")[0].split("/").map(decodeURIComponent);
        // Histories come from either scenario shape: the conversation's runs or the API's own list.
        if (method === "GET" && parts[2] === "sessions" && parts[4] === "history") return runs.history[parts[3]] ?? scenario.api?.history?.[parts[3]] ?? [];
        const run = (id, sessionId, status) => ({ id, session_id: sessionId, status, outcome: null, created_at: "2026-05-01T10:00:00Z", finished_at: null });
        if (method === "GET" && parts[2] === "runs" && parts.length === 4) return run(parts[3], "s-1", runs.status[parts[3]] ?? "completed");
        if (method === "POST" && parts[2] === "sessions" && parts[4] === "messages") {
            runs.sent = [...(runs.sent ?? []), body];
            runs.sentTo = [...(runs.sentTo ?? []), parts[3]];
            return run(`run-${runs.sent.length}`, parts[3], "running");
        }
        if (method === "POST" && parts[2] === "runs" && parts[4] === "assets-permission") return null;
        return undefined;
    };
    const channelId = (value) => Number(String(value).replace("__CHANNEL__:", ""));
    const streamRun = async ({ runId, lastEventId, channel }) => {
        const id = channelId(channel);
        // A finished run's events, replayed from scenario.replays[runId] through the channel, then the end.
        if (scenario.replays?.[runId]) {
            const replayed = scenario.replays[runId];
            replayed.forEach((message, index) => callbacks.get(id)?.({ index, message }));
            callbacks.get(id)?.({ index: replayed.length, end: true });
            return "closed";
        }
        const frames = (runs.streams[runId] ?? []).filter((f) => lastEventId === null || Number(f.id) > Number(lastEventId));
        let index = 0;
        for (const frame of frames) {
            callbacks.get(id)?.({ index: index++, message: { id: frame.id, event: frame.event, data: JSON.stringify({ version: 1, run_id: runId, data: frame.data }) } });
        }
        callbacks.get(id)?.({ index, end: true });
        if (runs.status[runId] === "running") await new Promise(() => {});
        return "closed";
    };

    // With scenario.attachments, the attachment commands keep one session's attachments in memory.
    const stored = [];
    const attachmentAnswers = scenario.attachments
        ? {
              attachment_paste_clipboard: async () => {
                  stored.push(...scenario.attachments.paste.attachments);
                  return scenario.attachments.paste;
              },
              attachment_list: async () => [...stored],
              attachment_prepare: async (args) => ({ id: args.id, status: "ready", message: null, meta: scenario.attachments.meta ?? null }),
              attachment_thumbnail: async () => scenario.attachments.thumbnail,
              attachment_remove: async (args) => {
                  const index = stored.findIndex((a) => a.id === args.id);
                  if (index >= 0) stored.splice(index, 1);
                  return null;
              },
          }
        : {};
    const answers = {
        ...attachmentAnswers,
        ...(scenario.fixed ?? {}),
        api_stream_run_events: (args) => streamRun(args),
        api_cancel_stream: async () => null,
        // The helper status from either scenario shape: the conversation's own or a fixed answer.
        executor_status: async () => scenario.executor ?? scenario.fixed?.executor_status ?? null,
        executor_resolve_approval: async () => null,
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
        update_snapshot: async () => ({ phase: "idle" }),
        get_default_quick_pane_shortcut: async () => "CommandOrControl+Shift+.",
        update_quick_pane_shortcut: async () => null,
        api_request: async (args) => {
            const answer = runRoute(args);
            if (answer !== undefined) return answer;
            if (args.path.startsWith("/v1/billing/")) return billingRoute(args);
            if (args.path === "/v1/agent/models" && scenario.agentModels) return scenario.agentModels;
            return api ? apiRoute(args) : null;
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
        // As the shell hands the main window its locale; a scenario may leave it to the call.
        systemLocale: scenario.localeOnBridge === false ? undefined : (scenario.locale ?? "en-US"),
        // As the shell says it: true on Wayland (the desktop portal binds shortcuts), false on X11; unsaid by default.
        shortcutsThroughPortal: scenario.shortcutsThroughPortal,
        async invoke(command, args) {
            calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
            await heldBack(command);
            // A scripted failure rejects with the command's error value, as the shell does.
            const failure = scenario.errors?.[command];
            if (failure) throw failure;
            // Scripted answers of other commands; "stages" are sent on a channel argument first, as the shell does.
            const scripted = scenario.answers?.[command];
            if (scripted !== undefined) {
                const channel = Object.values(args ?? {}).find((value) => typeof value === "string" && value.startsWith("__CHANNEL__:"));
                const stages = scenario.stages?.[command] ?? [];
                if (channel) {
                    const id = Number(channel.slice("__CHANNEL__:".length));
                    stages.forEach((message, index) => callbacks.get(id)?.({ index, message }));
                    callbacks.get(id)?.({ index: stages.length, end: true });
                }
                await sleep(scenario.answerDelayMs?.[command] ?? 0);
                return JSON.parse(JSON.stringify(scripted));
            }
            const answer = answers[command];
            await sleep(scenario.answerDelayMs?.[command] ?? 0);
            if (typeof answer === "function") return answer(args);
            return answer ?? null;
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
