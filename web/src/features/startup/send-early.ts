// The first module the main page evaluates: the session restore, which decides the first screen, is sent before
// the rest of the page's modules run, so its answer is back by the time the page asks for it; and when the window
// last showed the layout, the session list and the signed-in parts are asked for too.
import { sendEarly } from "@/bindings/shell";
import { sendSessionListEarly } from "@/features/api/early-requests";

import { lastShownLayout, loadSignedInParts } from "./signed-in";

sendEarly("auth_restore");
// A returning artist's layout: its list is fetched and its chunk loaded while the rest of the page's script runs.
if (lastShownLayout()) {
    sendSessionListEarly();
    void loadSignedInParts().catch(() => {});
}
