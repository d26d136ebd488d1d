// What the setup makes once per page life and per account, shared with the screens that need it: this computer's
// registration and the first project folder.
import { getClient } from "@/features/api/holder";
import { thisComputerName } from "@/features/sessions/host-name";
import { useWorkspaceStore } from "@/stores/workspace-store";

export type Shared = {
    account: string | null;
    registration: Promise<{ id: string; name: string } | null> | null;
    firstFolder: Promise<string | null> | null;
};

// Shared for the page's life, per account: the computer's registration and the first project folder belong to the
// account that made them, so another account signing in to this window makes its own.
let shared: Shared = { account: null, registration: null, firstFolder: null };

export function sharedOfAccount(): Shared {
    const account = useWorkspaceStore.getState().account?.id ?? null;
    if (shared.account !== account) shared = { account, registration: null, firstFolder: null };
    return shared;
}

export function registerComputer(): Promise<{ id: string; name: string } | null> {
    const results = sharedOfAccount();
    results.registration ??= thisComputerName()
        .then((name) => getClient().setup.registerComputer(name))
        .catch(() => null);
    return results.registration;
}

/** For tests: forgets the registration and the first folder of this page life. */
export function resetSetupShared(): void {
    shared = { account: null, registration: null, firstFolder: null };
}
