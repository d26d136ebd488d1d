// The main page's first script: a classic script in the page's head (no imports, no exports), so it runs before
// the page's body is drawn. It puts the stored theme on the document and, unless the window last showed the
// layout, picks the sign-in screen the page carries in the window's last language (`#first-screen`, rendered when
// the web interface is built), so the form is drawn with the first frame. Until the main script takes the form over
// (`take-over.ts`), what the artist does in it is kept: typing works as in any form, the submit button follows the
// fields, and a submit or a press on one of the form's buttons is held in `__QUORVEL_FIRST_SCREEN__` for the main script to replay.
// The keys and rules below are the ones the main script uses (theme-provider.tsx, create-i18n.ts, signed-in.ts).
(() => {
    const html = document.documentElement;
    const stored = (key: string): string | null => {
        try {
            return localStorage.getItem(key);
        } catch {
            return null;
        }
    };
    const forget = (key: string): void => {
        try {
            localStorage.removeItem(key);
        } catch {
            // Storage off: nothing is kept.
        }
    };

    // The kept layout, parsed into an inert document and rebuilt from the elements and attributes a layout is drawn
    // with: what the page stored itself, but read back from the profile's storage, so nothing in it runs, loads or
    // links anywhere.
    function layoutSnapshot(text: string | null): { language: string; dir: "ltr" | "rtl"; nodes: Node[]; sessions: boolean } | null {
        // The writer keeps no copy over this size (layout-snapshot.ts): a larger text was planted, and parsing and
        // rebuilding it would hold up the first screen for seconds.
        if (text !== null && text.length > SNAPSHOT_MAX_CHARS) return null;
        let parsed: unknown;
        try {
            parsed = JSON.parse(text ?? "null");
        } catch {
            return null;
        }
        if (typeof parsed !== "object" || parsed === null) return null;
        const { language, dir, html: markup } = parsed as Record<string, unknown>;
        if (typeof markup !== "string" || typeof language !== "string" || !/^(en|fr|ar)$/.test(language)) return null;
        const body = new DOMParser().parseFromString(markup, "text/html").body;
        // The writer keeps no field's value, no editable text and nothing of the sign-in screens (layout-snapshot.ts).
        // A copy that holds one was kept by an earlier build, which kept the sign-in form typed into after a sign-out
        // (a password, on disk): it is dropped from the profile, not drawn.
        if (body.querySelector(NEVER_KEPT)) {
            forget(SNAPSHOT_KEY);
            return null;
        }
        // The last start's announcements are not said again: live regions drawn for screen readers alone are emptied.
        for (const region of body.querySelectorAll(LIVE_REGIONS)) if (region.closest(".sr-only")) region.replaceChildren();
        // A copy kept with an earlier start's copy inside it: only the layout's own parts are drawn.
        for (const holder of [...body.querySelectorAll("[data-snapshot], [data-held-copy]")]) holder.remove();
        for (const element of [...body.querySelectorAll("*")]) {
            if (!ELEMENTS.has(element.localName)) {
                element.remove();
                continue;
            }
            for (const { name, value } of [...element.attributes]) {
                // A style that could name an address (CSS escapes included) goes: a layout's styles are sizes.
                const allowed = ATTRIBUTES.test(name) && !(name === "style" && /url|image|expression|@import|\\/i.test(value));
                if (!allowed) element.removeAttribute(name);
            }
        }
        // The start-up marks count a list with sessions, as the main script's do (first-screen.ts).
        const list = body.querySelector("[data-testid=session-list]");
        const sessions = list?.firstElementChild != null && !list.querySelector("[data-testid=session-placeholder]");
        // Nothing that finds the live layout's parts (tests, labels pointing at ids) finds them in the copy too. The test
        // id stays under another name: a press held on the copy finds its live control by it (copy-input.ts).
        for (const element of body.querySelectorAll("[id], [data-testid]")) {
            const testId = element.getAttribute("data-testid");
            if (testId !== null) element.setAttribute("data-copy-of", testId);
            element.removeAttribute("id");
            element.removeAttribute("data-testid");
        }
        return { language, dir: dir === "rtl" ? "rtl" : "ltr", nodes: [...body.childNodes], sessions };
    }
    const SNAPSHOT_KEY = "quorvel.layoutSnapshot";
    const SNAPSHOT_MAX_CHARS = 256 * 1024;
    const NEVER_KEPT =
        "input, select, textarea:not(:empty), [contenteditable]:not([contenteditable=false]):not(:empty), [data-testid=sign-in]";
    const LIVE_REGIONS = "[aria-live]:not([aria-live=off]), [role=log], [role=status], [role=alert]";
    const ELEMENTS = new Set(
        ("div span main header footer nav section aside article h1 h2 h3 h4 p ul ol li button bdi kbd label strong em small textarea " +
            "svg g path rect circle ellipse line polyline polygon").split(" "),
    );
    const ATTRIBUTES =
        /^(class|id|style|title|dir|lang|role|type|tabindex|hidden|disabled|placeholder|rows|xmlns|width|height|viewbox|fill|fill-rule|clip-rule|stroke|stroke-[a-z]+|opacity|transform|x|y|x1|x2|y1|y2|cx|cy|r|rx|ry|d|points)$|^(data|aria)-[\w-]+$/i;

    const theme = stored("ui-theme");
    const dark = theme === "light" ? false : theme === "system" ? matchMedia("(prefers-color-scheme: dark)").matches : true;
    html.classList.add(dark ? "dark" : "light");

    // The window's language, picked as the main script picks it (start.ts), so the first frame is in the language the
    // window keeps: the artist's choice in the preferences (noted by the main script: "" for none), else the system's
    // locale as the shell hands it with the bridge (outside the shell, the browser's languages), else English. A
    // profile without the note yet goes by the language the window last showed.
    const LANGUAGES = ["en", "fr", "ar"];
    const supported = (code: string | null | undefined) => {
        const primary = (code ?? "").split("-")[0].toLowerCase();
        return LANGUAGES.includes(primary) ? primary : null;
    };
    const handedLocale = window.__QUORVEL_BRIDGE__?.systemLocale;
    const system =
        typeof handedLocale === "string" ? (supported(handedLocale) ?? "en") : (navigator.languages.map(supported).find(Boolean) ?? "en");
    // The note is the choice as the main script reads the preferences (languages.ts, `languageChoice`): a language of
    // the table, or "" for none; anything else was not written by it, and counts as English, as an unknown choice does.
    const choice = stored("quorvel.languageChoice");
    const language =
        choice === null ? (supported(stored("quorvel-language")) ?? system) : choice === "" ? system : LANGUAGES.includes(choice) ? choice : "en";
    html.lang = language;
    html.dir = language === "ar" ? "rtl" : "ltr";

    const screens = () => document.getElementById("first-screen");
    // The start-up marks (first-screen.ts): the screen is in the document, then the frame that draws it, then the
    // task after that frame, when it has been painted.
    const markDrawn = (screen: "sign-in" | "layout") =>
        requestAnimationFrame(() => {
            performance.mark("quorvel-first-screen-drawn", { detail: { screen } });
            setTimeout(() => performance.mark("quorvel-first-screen", { detail: { screen } }), 0);
        });

    if (stored("quorvel.lastFirstScreen") === "layout") {
        // A returning artist: the main script will ask for the layout's chunk at once. Fetched and compiled from here,
        // beside the main script, it is ready when asked for instead of only starting then. The build names the chunk
        // on this script's element.
        const chunk = document.querySelector("script[data-layout-chunk]")?.getAttribute("data-layout-chunk");
        if (chunk && /^\/assets\/signed-in-parts-[\w-]+\.js$/.test(chunk)) {
            const preload = document.createElement("link");
            preload.rel = "modulepreload";
            preload.crossOrigin = "anonymous";
            preload.href = chunk;
            document.head.append(preload);
        }
        // The sign-in markup is not shown. The layout the window drew first at its last start
        // (layout-snapshot.ts), if it kept one, is drawn in the root's place until the main script draws it anew.
        // What the artist does in it meanwhile is held for the live layout (holdCopyInput, below).
        // A copy in another language (the choice or the system's language changed since) would be drawn and then
        // turned over: the main script draws the layout instead.
        const kept = layoutSnapshot(stored(SNAPSHOT_KEY));
        const snapshot = kept && kept.language === language ? kept : null;
        if (snapshot) html.dataset.firstScreen = "layout";
        // The copy is drawn once the sans font is in (the page preloads it), at most after FONT_WAIT_MS: drawn in the
        // fallback font it would be redrawn when the font comes, its text wider or wrapped differently.
        const FONT_WAIT_MS = 500;
        const fontIn = (): Promise<unknown> => {
            const sheet = document.querySelector<HTMLLinkElement>("link[rel=stylesheet]");
            const sheetIn =
                sheet && !sheet.sheet
                    ? new Promise((resolve) => {
                          sheet.addEventListener("load", resolve, { once: true });
                          sheet.addEventListener("error", resolve, { once: true });
                      })
                    : Promise.resolve();
            return sheetIn.then(() => document.fonts?.load('1em "Geist Variable"'));
        };
        // Whether the style sheet and the sans font are in already: the copy is then drawn at once.
        const fontsIn = (): boolean => {
            const sheet = document.querySelector<HTMLLinkElement>("link[rel=stylesheet]");
            return !(sheet && !sheet.sheet) && document.fonts?.check('1em "Geist Variable"') !== false;
        };
        // The session list's ages are numbers with a narrow unit ("4d", session-list.ts) in the window's locale
        // (intl-locale.ts: Western digits in Arabic too). The engine loads a locale's formatting data on its first use
        // of it, about 10 ms that fell inside the live layout's first render; made once here, while the page only waits
        // for its style sheet or font, the render finds the data loaded.
        const prepareAges = (): void => {
            try {
                new Intl.NumberFormat(language === "ar" ? "ar-u-nu-latn" : language, { style: "unit", unit: "day", unitDisplay: "narrow" }).format(1);
            } catch {
                // Only a head start: the list formats its ages itself.
            }
        };
        document.addEventListener(
            "readystatechange",
            () => {
                const all = screens();
                if (!all || !snapshot) return all?.remove();
                all.replaceChildren();
                const draw = () => {
                    // The main script may have taken the page over meanwhile.
                    if (!all.isConnected) return;
                    const frame = document.createElement("div");
                    frame.dataset.snapshot = "";
                    frame.append(...snapshot.nodes);
                    all.replaceChildren(frame);
                    if (snapshot.sessions) markDrawn("layout");
                    // The main script's live render waits for this, so the painted copy takes the first input at once.
                    requestAnimationFrame(() => setTimeout(() => performance.mark("quorvel-copy-painted"), 0));
                };
                const waiting = !fontsIn();
                Promise.race([fontIn(), new Promise((resolve) => setTimeout(resolve, FONT_WAIT_MS))]).then(draw, draw);
                if (waiting) prepareAges();
            },
            { once: true },
        );
        if (snapshot) holdCopyInput();
        return;
    }

    // Until the live layout takes over, the copy is held to what the artist does in it, for the main script to replay
    // on the live layout (copy-input.ts): a press or a context menu on one of its controls, and the window's shortcuts
    // and a control's keys (F2, Delete). Typing in its composer works as in any text field; Enter there, which sends,
    // is held. The panes' copies stay in the live layout until its own panes are settled, marked "data-held-copy":
    // what is done in them is held the same way until then.
    function holdCopyInput(): void {
        const held: QuorvelCopyInput = { actions: [] };
        window.__QUORVEL_COPY_INPUT__ = held;
        const copyOf = (target: EventTarget | null): Element | null =>
            target instanceof Element ? target.closest("[data-snapshot], [data-held-copy]") : null;
        const controlOf = (target: EventTarget | null): Element | null => {
            const control = target instanceof Element ? target.closest("button, [role=separator]") : null;
            // A neutral box stands where a value may have changed: there is nothing to press there yet.
            return control && copyOf(control) && !control.closest("[data-volatile]") ? control : null;
        };
        for (const [type, kind] of [
            ["click", "press"],
            ["contextmenu", "menu"],
        ] as const)
            document.addEventListener(
                type,
                (event) => {
                    if (!copyOf(event.target)) return;
                    event.preventDefault();
                    const control = controlOf(event.target);
                    if (control) held.actions.push({ kind, target: control });
                },
                true,
            );
        // Text typed where no text field has the focus (after a press on a row, say) is held too, for the text field the
        // live layout gives the focus to (the open session's composer): where typing would have gone in the live layout.
        // Once some is held, typing goes on being held until it has landed, so its letters stay in order.
        const TYPED_MAX = 4096;
        const editable = (element: Element | null) =>
            element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement || (element as HTMLElement | null)?.isContentEditable === true;
        const typingHeld = (event: KeyboardEvent, target: Element | null, inCopy: boolean, onFrameCopy: boolean): boolean => {
            const { key, ctrlKey, altKey, metaKey } = event;
            if ([...key].length !== 1 || ctrlKey || altKey || metaKey || event.isComposing || editable(target)) return false;
            // Menus and dialogs find their items by the letters typed.
            if (target?.closest("[role=menu], [role=menubar], [role=listbox], [role=dialog], [role=alertdialog]")) return false;
            if (!inCopy && !onFrameCopy && !held.typing) return false;
            // Space on a button presses it, unless it is part of a text being typed.
            if (key === " " && !held.typing && target?.closest("button, [role=separator]")) return false;
            const last = held.actions.at(-1);
            if (last?.kind === "type") last.text = (last.text + key).slice(0, TYPED_MAX);
            else held.actions.push({ kind: "type", target: null, text: key });
            held.typing = true;
            return true;
        };
        document.addEventListener(
            "keydown",
            (event) => {
                // The main script has given everything held to the live layout.
                if (window.__QUORVEL_COPY_INPUT__ !== held) return;
                const target = event.target instanceof Element ? event.target : null;
                const inCopy = copyOf(target) !== null;
                // On the page itself only while the frame's copy is shown: later the live layout's shortcuts listen.
                const onPage = target === document.body || target === document.documentElement || target === null;
                const onFrameCopy = onPage && screens()?.querySelector("[data-snapshot]") != null;
                if (typingHeld(event, target, inCopy, onFrameCopy)) return event.preventDefault();
                if (!inCopy && !onFrameCopy) return;
                const { key, code, ctrlKey, shiftKey, altKey, metaKey } = event;
                const field = target instanceof HTMLTextAreaElement;
                const sends = field && key === "Enter" && !shiftKey && !event.isComposing;
                const shortcut = !field && (ctrlKey || metaKey || altKey || /^F([1-9]|1[12])$/.test(key) || (inCopy && key === "Delete"));
                if ((!sends && !shortcut) || ["Control", "Shift", "Alt", "Meta"].includes(key)) return;
                event.preventDefault();
                // A send notes the text it would send: it is sent only if the field still holds that text (copy-input.ts).
                const text = sends ? (target as HTMLTextAreaElement).value : undefined;
                held.actions.push({ kind: "key", target: inCopy ? target : null, key, code, ctrlKey, shiftKey, altKey, metaKey, text });
            },
            true,
        );
    }

    // The window last showed the sign-in form: a copy of a layout still kept belongs to no account any more (and an
    // earlier build kept the form itself, typed into, as the copy).
    forget(SNAPSHOT_KEY);
    html.dataset.firstScreen = "sign-in";
    // The markup carries the window controls as most desktops place them; elsewhere the main script draws them.
    const controls = window.__QUORVEL_BRIDGE__?.currentWindow?.decorationLayout;
    if (!window.__QUORVEL_BRIDGE__ || (controls !== undefined && controls !== "menu:minimize,maximize,close"))
        html.dataset.firstScreenControls = "none";

    const held: QuorvelFirstScreen = { actions: [] };
    window.__QUORVEL_FIRST_SCREEN__ = held;
    const inScreen = (target: EventTarget | null): target is Element => target instanceof Element && screens()?.contains(target) === true;

    // The form's submit button is enabled once every field has text, as the form itself does when signing in.
    document.addEventListener("input", (event) => {
        if (!inScreen(event.target)) return;
        const form = event.target.closest("form");
        const submit = form?.querySelector<HTMLButtonElement>("button[type=submit]");
        if (form && submit) submit.disabled = [...form.querySelectorAll("input")].some((field) => field.value === "");
    });
    document.addEventListener(
        "submit",
        (event) => {
            if (!inScreen(event.target)) return;
            event.preventDefault();
            held.actions.push({ kind: "submit" });
        },
        true,
    );
    document.addEventListener(
        "click",
        (event) => {
            const button = event.target instanceof Element ? event.target.closest("button") : null;
            const form = button?.closest("form");
            if (!inScreen(button) || !form || button.type === "submit") return;
            held.actions.push({ kind: "click", button: [...form.querySelectorAll("button")].indexOf(button) });
        },
        true,
    );

    // Once the page is parsed: only the chosen language's screen stays, and the start-up marks note it.
    document.addEventListener(
        "readystatechange",
        () => {
            const all = screens();
            if (!all) return;
            for (const screen of [...all.children]) if ((screen as HTMLElement).dataset.language !== language) screen.remove();
            if (all.querySelector("[data-testid=sign-in] form")) markDrawn("sign-in");
        },
        { once: true },
    );
})();
