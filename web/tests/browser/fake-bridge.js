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
    const apiRoute = ({ method, path, body }) => {
        const id = decodeURIComponent(path.split("?")[0].split("/")[3] ?? "");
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
        load_preferences: async () => {
            await sleep(scenario.preferencesDelayMs ?? 0);
            return { theme: "dark", quick_pane_shortcut: null, language: null, run_notifications: true, ...scenario.preferences };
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
        update_info: async () => ({ enabled: false, version: "0.1.0", platform: null }),
        api_request: async (args) => (api ? apiRoute(args) : null),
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
