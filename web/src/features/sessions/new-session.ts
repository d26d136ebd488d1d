// The new-session dialog's choices: where the session works and, on this computer, in which folder.
import type { ExecutorSnapshot, Workspace } from "@/bindings/commands";
import type { Device } from "@/features/api/schemas";

export type WhereChoice = { kind: "local" } | { kind: "device"; id: string; name: string } | { kind: "none" };

/**
 * This computer (only with a helper) first, then the other online devices in the list's order, then no apps.
 * This computer's own device is offered as "This computer", never a second time by name.
 */
export function whereChoices(hasHelper: boolean, devices: readonly Device[] | undefined, helper: ExecutorSnapshot | null | undefined): WhereChoice[] {
    const ownDeviceId = helper?.device_id ?? null;
    const choices: WhereChoice[] = hasHelper ? [{ kind: "local" }] : [];
    for (const device of devices ?? []) {
        if (device.status === "online" && device.id !== ownDeviceId) choices.push({ kind: "device", id: device.id, name: device.name });
    }
    choices.push({ kind: "none" });
    return choices;
}

export function whereKey(choice: WhereChoice): string {
    return choice.kind === "device" ? `device:${choice.id}` : choice.kind;
}

/** The chosen place while it is still offered, else the first choice: this computer when offered, else no apps. */
export function currentWhere(choices: readonly WhereChoice[], chosenKey: string | null): WhereChoice {
    const chosen = chosenKey === null ? undefined : choices.find((c) => whereKey(c) === chosenKey);
    if (chosen) return chosen;
    return choices.find((c) => c.kind === "local") ?? { kind: "none" };
}

/** The registered folders a session can use: those still on disk, plus a just-picked one the list has not caught up with. */
export function folderChoices(workspaces: readonly Workspace[] | undefined, picked: Workspace | null): Workspace[] {
    const available = (workspaces ?? []).filter((w) => w.available === true);
    if (picked && !available.some((w) => w.id === picked.id)) available.push(picked);
    return available;
}
