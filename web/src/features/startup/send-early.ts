// The first module the main page evaluates: the session restore, which decides the first screen, is sent before
// the rest of the page's modules run, so its answer is back by the time the page asks for it.
import { sendEarly } from "@/bindings/shell";

sendEarly("auth_restore");
