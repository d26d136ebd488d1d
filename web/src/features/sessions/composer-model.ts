// What the composer shows and sends: the place a session works, the chosen model and thinking level, and sending.
import type { ExecutorSnapshot, Workspace, WorkspaceList } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { QuorvelApiError } from "@/features/api/errors";
import type { AgentModels, Device, MessageAttachment, ReasoningLevel, Session } from "@/features/api/schemas";
import { computerIssue, type LocalState } from "@/features/computer/helper-status";

import { applicationLabel } from "./session-list";
import { waitForHelper, type Translate } from "./wait-for-helper";

type TranslateWith = (key: string, values?: Record<string, unknown>) => string;

export type PlaceIcon = "spinner" | "warning" | "folder" | "computer";
export type Place = { text: string; warning: boolean; icon: PlaceIcon; path: string | null; openApps: boolean };

/** The helper's own line for a local folder: its issue, else a reconnect or start in progress, else none. */
export function localStatusText(helper: ExecutorSnapshot | null | undefined, state: LocalState, t: Translate): { text: string; issue: boolean } | null {
    const issue = computerIssue(helper);
    if (issue) return { text: t(`qo.computer.issue.${issue}`), issue: true };
    if (state === "reconnecting") return { text: t("qo.composer.reconnecting"), issue: false };
    if (state === "getting_ready") return { text: t("qo.composer.gettingReady"), issue: false };
    return null;
}

/** The footer line: where the session works, in the words and warnings the artist needs. */
export function composerPlace(
    session: { deviceId: string | null; application: string | null },
    localFolder: Workspace | null,
    devices: readonly Device[] | undefined,
    local: { text: string; issue: boolean } | null,
    t: TranslateWith,
): Place {
    let place: Place;
    if (session.deviceId !== null && localFolder) {
        const text = local?.text ?? t("qo.composer.inFolder", { name: t("qo.composer.thisComputer"), folder: localFolder.name });
        const issue = local?.issue === true;
        place = { text, warning: issue, icon: issue ? "warning" : local ? "spinner" : "folder", path: localFolder.path, openApps: issue };
    } else if (session.deviceId !== null) {
        const device = devices?.find((d) => d.id === session.deviceId);
        if (device?.status === "offline") {
            place = { text: t("qo.composer.deviceOffline", { name: device.name }), warning: true, icon: "warning", path: null, openApps: false };
        } else {
            place = { text: t("qo.composer.onDevice", { name: device?.name ?? t("qo.composer.thisComputer") }), warning: false, icon: "computer", path: null, openApps: false };
        }
    } else {
        place = { text: t("qo.composer.onMock"), warning: false, icon: "computer", path: null, openApps: false };
    }
    if (session.application) place.text = `${applicationLabel(session.application)} · ${place.text}`;
    return place;
}

export type ModelDetails = AgentModels["details"][number];
export type ModelView = {
    current: ModelDetails;
    isDefault: boolean;
    /** The thinking text shown on the button. */
    thinkingKey: string;
};

/** The model the next message uses and how the button names it. */
export function modelView(models: AgentModels, chosenModel: string | null, chosenReasoning: ReasoningLevel | null): ModelView {
    const id = chosenModel !== null && models.models.includes(chosenModel) ? chosenModel : models.defaultModel;
    const current = models.details.find((d) => d.id === id) ?? { id, label: id, maker: "", reasoning: true, inputs: ["text"] };
    let thinkingKey = "qo.composer.reasoning.builtIn";
    if (current.reasoning) {
        const level = chosenReasoning ?? models.defaultReasoning;
        thinkingKey = level ? `qo.composer.reasoning.${level}` : "qo.composer.reasoning.default";
    }
    return { current, isDefault: id === models.defaultModel, thinkingKey };
}

/** The models in the answer's order, grouped by maker in order of first appearance. */
export function modelGroups(models: AgentModels): { maker: string; entries: ModelDetails[] }[] {
    const groups: { maker: string; entries: ModelDetails[] }[] = [];
    for (const id of models.models) {
        const entry = models.details.find((d) => d.id === id) ?? { id, label: id, maker: "", reasoning: true, inputs: ["text"] };
        const group = groups.find((g) => g.maker === entry.maker);
        if (group) group.entries.push(entry);
        else groups.push({ maker: entry.maker, entries: [entry] });
    }
    return groups;
}

/** The folder of a session when it is registered on this computer. */
export function localFolderOf(session: Pick<Session, "workspaceId">, list: WorkspaceList | null | undefined): Workspace | null {
    return list?.workspaces.find((w) => w.id === session.workspaceId) ?? null;
}

export type SendInput = { text: string; model: string | null; reasoning: ReasoningLevel | null; attachments?: MessageAttachment[] };
export type SendDeps = {
    client: Pick<QuorvelClient, "sendMessage" | "executor">;
    deviceName: () => Promise<string>;
    translate: Translate;
};

/** Sends a message; a session whose folder is on this computer first waits for the helper on that folder. */
export async function sendFromComposer(session: Pick<Session, "id" | "workspaceId">, input: SendInput, deps: SendDeps): Promise<{ runId: string }> {
    const folder = localFolderOf(session, await deps.client.executor.listWorkspaces());
    if (folder) await waitForHelper(deps.client.executor, folder.id, await deps.deviceName(), deps.translate);
    return deps.client.sendMessage(
        session.id,
        input.text,
        { model: input.model, reasoning: input.reasoning, assets: folder ? (folder.assets ?? "ask") : "ask" },
        input.attachments ?? [],
    );
}

/** A refusal for lack of usage or plan, which the usage summary explains. */
export function isUsageRefusal(error: unknown): boolean {
    if (!(error instanceof QuorvelApiError)) return false;
    return error.status === 402 || error.code === "USAGE_LIMIT_REACHED" || error.code === "SUBSCRIPTION_REQUIRED";
}
