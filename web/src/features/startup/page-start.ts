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

    const theme = stored("ui-theme");
    const dark = theme === "light" ? false : theme === "system" ? matchMedia("(prefers-color-scheme: dark)").matches : true;
    html.classList.add(dark ? "dark" : "light");

    const screens = () => document.getElementById("first-screen");
    if (stored("quorvel.lastFirstScreen") === "layout") {
        // A returning artist's layout is drawn by the main script; the sign-in markup is not shown.
        document.addEventListener("readystatechange", () => screens()?.remove(), { once: true });
        return;
    }

    const LANGUAGES = ["en", "fr", "ar"];
    const supported = (code: string | null | undefined) => {
        const primary = (code ?? "").split("-")[0].toLowerCase();
        return LANGUAGES.includes(primary) ? primary : null;
    };
    // The language the window last showed; on a first start, the system's, as the web view reports it.
    const language = supported(stored("quorvel-language")) ?? navigator.languages.map(supported).find(Boolean) ?? "en";
    html.lang = language;
    html.dir = language === "ar" ? "rtl" : "ltr";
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

    // Once the page is parsed: only the chosen language's screen stays, and the start-up marks (first-screen.ts)
    // note it in the document, the frame that draws it, and the task after that frame, when it has been painted.
    document.addEventListener(
        "readystatechange",
        () => {
            const all = screens();
            if (!all) return;
            for (const screen of [...all.children]) if ((screen as HTMLElement).dataset.language !== language) screen.remove();
            if (!all.querySelector("[data-testid=sign-in] form")) return;
            requestAnimationFrame(() => {
                performance.mark("quorvel-first-screen-drawn", { detail: { screen: "sign-in" } });
                setTimeout(() => performance.mark("quorvel-first-screen", { detail: { screen: "sign-in" } }), 0);
            });
        },
        { once: true },
    );
})();
