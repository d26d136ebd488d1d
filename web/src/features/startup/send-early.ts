// The first module the main page evaluates: the session restore, which decides the first screen, is sent before
// the rest of the page's modules run, so its answer is back by the time the page asks for it; and when the window
// last showed the layout, the signed-in parts are asked for too.
import { sendEarly } from "@/bindings/shell";

import { loadIfLastShownLayout } from "./signed-in";

sendEarly("auth_restore");
// A returning artist's layout: its chunk is fetched while the rest of the page's script runs.
loadIfLastShownLayout();
