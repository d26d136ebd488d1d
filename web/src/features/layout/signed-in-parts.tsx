// What only a signed-in artist's window draws: the three-panel layout with its sidebar, the setup screen, the
// connection banner and the watchers of an account. The build makes this module and what only it (and the
// deferred chunk) needs a chunk of its own ("signed-in-parts"), which `startup/signed-in.ts` loads: the sign-in form
// never parses it.
import { useApplyWatcher, useAutoStartHelper } from "@/features/apps/apps-queries";
import { useSetupOpening } from "@/features/setup/setup-screen";

export { ConnectionBanner } from "@/features/auth/connection-banner";
export { SetupScreen } from "@/features/setup/setup-screen";
export { ThreePanelLayout } from "./three-panel-layout";

// The window's watchers for a signed-in account: the setup's opening, the helper's automatic start and the apply
// request.
export function SignedInWatchers() {
    useSetupOpening();
    useAutoStartHelper();
    useApplyWatcher();
    return null;
}
