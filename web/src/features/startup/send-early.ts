// The first module the main page evaluates: the session restore, which decides the first screen, and what decides
// the window's language are sent before the rest of the page's modules run, so their answers are back by the time
// the page asks for them; and when the window last showed the layout, the session list and the signed-in parts are
// asked for too.
import { sendEarly } from "@/bindings/shell";
import { sendSessionListEarly } from "@/features/api/early-requests";

import { lastShownLayout, loadSignedInParts } from "./signed-in";

sendEarly("auth_restore");
// The window's language, which the first render also waits for: the preferences, and the system's locale for when
// they name none (an answer nobody takes lapses).
sendEarly("load_preferences");
// The shell hands the main window its locale with the bridge; otherwise it is asked for.
if (typeof window.__QUORVEL_BRIDGE__?.systemLocale !== "string") sendEarly("plugin:os|locale");
// A returning artist's layout: its list is fetched and its chunk loaded while the rest of the page's script runs.
if (lastShownLayout()) {
    sendSessionListEarly();
    void loadSignedInParts().catch(() => {});
}
