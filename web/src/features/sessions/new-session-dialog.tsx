// The dialog that creates a session: its name, where it works and, on this computer, its project folder.
import { useQuery } from "@tanstack/react-query";
import { FolderOpen, Loader2 } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Workspace } from "@/bindings/commands";
import { WrappedPath } from "@/components/wrapped-path";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { errorText } from "@/features/api/errors";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { devicesQuery } from "@/features/auth/connection-banner";
import { useFolderMutations, useHelperStatus, useWorkspaces } from "@/features/computer/helper-status";
import { CHOICE_PATH_MAX, startCutPath } from "@/lib/path-text";
import { useComposerStore } from "@/stores/composer-store";
import { useUiStore } from "@/stores/ui-store";

import { TITLE_MAX } from "./rename";
import { currentWhere, folderChoices, whereChoices, whereKey, type WhereChoice } from "./new-session";
import { useCreateSession, type SessionTarget } from "./session-queries";

type CreateMutation = ReturnType<typeof useCreateSession>;

function whereLabel(choice: WhereChoice, t: (key: string) => string): string {
    if (choice.kind === "local") return t("qo.newSession.thisComputerPlain");
    if (choice.kind === "device") return choice.name;
    return t("qo.newSession.noApps");
}

function FolderChoice({
    folderId,
    onChoose,
    disabled,
}: {
    folderId: string | null;
    onChoose(folder: Workspace | null): void;
    disabled: boolean;
}) {
    const { t } = useTranslation();
    const id = useId();
    const workspaces = useWorkspaces();
    const { pick } = useFolderMutations();
    const [picked, setPicked] = useState<Workspace | null>(null);
    const folders = folderChoices(workspaces.data?.workspaces, picked);
    const chosen = folders.find((w) => w.id === folderId) ?? null;
    // New folders go to the projects folder the setup chose, which the text names as it is.
    const setup = useQuery({ queryKey: queryKeys.setup, queryFn: () => getClient().setup.status(), staleTime: Infinity, retry: false });
    const root = setup.data?.projects_root ?? null;
    return (
        <div className="flex flex-col gap-1.5">
            <label htmlFor={id} className="text-sm font-medium">
                {t("qo.newSession.folder")}
            </label>
            <div className="flex gap-2">
                <select
                    id={id}
                    data-testid="folder-choice"
                    disabled={disabled}
                    value={chosen?.id ?? ""}
                    title={chosen?.path}
                    onChange={(event) => onChoose(folders.find((w) => w.id === event.target.value) ?? null)}
                    className="h-8 min-w-0 flex-1 rounded-md border border-border-strong bg-surface px-2 text-sm"
                >
                    <option value="" title={root ?? undefined}>
                        {/* A long folder is cut at its start, here as in the applications page's choice: its end names it. */}
                        {t("qo.newSession.newFolder", { folder: root ? `\u2066${startCutPath(root, CHOICE_PATH_MAX)}\u2069` : "Quorvel" })}
                    </option>
                    {folders.map((w) => (
                        <option key={w.id} value={w.id} title={w.path}>
                            {w.name}
                        </option>
                    ))}
                </select>
                <Button
                    type="button"
                    variant="outline"
                    data-testid="choose-folder"
                    disabled={disabled || pick.isPending}
                    onClick={() =>
                        pick.mutate(undefined, {
                            onSuccess: (folder) => {
                                if (!folder) return; // the dialog was cancelled
                                setPicked(folder);
                                onChoose(folder);
                            },
                        })
                    }
                >
                    <FolderOpen />
                    {t("qo.newSession.chooseFolder")}
                </Button>
            </div>
            <p data-testid="folder-hint" className="text-xs text-muted-foreground" title={chosen?.path}>
                {chosen ? <WrappedPath path={chosen.path} /> : t("qo.newSession.newFolderHint")}
            </p>
        </div>
    );
}

/** The quick pane's lines waiting for this session, shown whole; they stay held until used or discarded. */
function QuickEntryNote({ disabled }: { disabled: boolean }) {
    const { t } = useTranslation();
    const id = useId();
    const entry = useComposerStore((state) => state.quickEntry);
    if (entry === null) return null;
    return (
        <div role="group" aria-labelledby={id} data-testid="quick-entry" className="flex items-start gap-2 rounded-md border border-border-strong bg-muted/40 px-3 py-2 text-sm">
            <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                <p id={id} className="text-xs text-muted-foreground">
                    {t("qo.newSession.quickEntry")}
                </p>
                <p dir="auto" className="max-h-24 overflow-y-auto whitespace-pre-wrap [overflow-wrap:anywhere]">
                    {entry}
                </p>
            </div>
            <Button type="button" size="sm" variant="ghost" data-testid="quick-entry-discard" disabled={disabled} onClick={() => useComposerStore.getState().dropQuickEntry()}>
                {t("qo.newSession.quickEntryDiscard")}
            </Button>
        </div>
    );
}

function NewSessionForm({ create }: { create: CreateMutation }) {
    const { t } = useTranslation();
    const nameId = useId();
    const devices = useQuery(devicesQuery);
    const hasHelper = getClient().executor.available;
    const helper = useHelperStatus();
    const [name, setName] = useState("");
    const [whereChosen, setWhereChosen] = useState<string | null>(null);
    const [folderId, setFolderId] = useState<string | null>(null);
    const pending = create.isPending;

    const choices = whereChoices(hasHelper, devices.data, helper.data);
    const where = currentWhere(choices, whereChosen);
    const target = (): SessionTarget => {
        if (where.kind === "local") return { kind: "local", folderId };
        if (where.kind === "device") return { kind: "device", deviceId: where.id };
        return { kind: "none" };
    };
    const hint =
        where.kind === "local"
            ? t("qo.newSession.localHint")
            : where.kind === "device"
              ? t("qo.newSession.deviceHint", { name: where.name })
              : t("qo.newSession.demoHint");

    return (
        <form
            // Never wider than the dialog: the folder choice's longest option would otherwise widen it past its edge.
            className="flex min-w-0 flex-col gap-4"
            onSubmit={(event) => {
                event.preventDefault();
                if (!pending) create.mutate({ title: name, target: target() });
            }}
        >
            <div className="flex flex-col gap-1.5">
                <label htmlFor={nameId} className="text-sm font-medium">
                    {t("qo.newSession.name")}
                </label>
                <input
                    id={nameId}
                    data-testid="new-session-name"
                    autoFocus
                    maxLength={TITLE_MAX}
                    value={name}
                    disabled={pending}
                    placeholder={t("qo.newSession.namePlaceholder")}
                    onChange={(event) => setName(event.target.value)}
                    className="h-8 rounded-md border border-border-strong bg-surface px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-primary/50"
                />
            </div>
            <fieldset className="flex flex-col gap-1.5" disabled={pending}>
                <legend className="mb-1.5 text-sm font-medium">{t("qo.newSession.where")}</legend>
                <div role="radiogroup" data-testid="where-choices" className="flex flex-col gap-1">
                    {choices.map((choice) => (
                        <label key={whereKey(choice)} className="flex items-center gap-2 rounded-md px-1 py-0.5 text-sm hover:bg-accent">
                            <input
                                type="radio"
                                name="where"
                                value={whereKey(choice)}
                                checked={whereKey(choice) === whereKey(where)}
                                onChange={() => setWhereChosen(whereKey(choice))}
                            />
                            {whereLabel(choice, t)}
                        </label>
                    ))}
                </div>
                <p data-testid="where-hint" className="text-xs text-muted-foreground">
                    {hint}
                </p>
            </fieldset>
            {where.kind === "local" && <FolderChoice folderId={folderId} disabled={pending} onChoose={(folder) => setFolderId(folder?.id ?? null)} />}
            <QuickEntryNote disabled={pending} />
            {create.isError && (
                <p role="alert" data-testid="create-error" className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm">
                    {errorText(create.error, t)}
                </p>
            )}
            <div className="flex justify-end gap-2">
                <Button type="button" variant="outline" disabled={pending} onClick={() => useUiStore.getState().setNewSessionOpen(false)}>
                    {t("qo.common.cancel")}
                </Button>
                <Button type="submit" data-testid="create-session" disabled={pending}>
                    {pending && <Loader2 className="animate-spin" />}
                    {pending && where.kind === "local" ? t("qo.newSession.connecting") : t("qo.newSession.create")}
                </Button>
            </div>
        </form>
    );
}

export function NewSessionDialog() {
    const { t } = useTranslation();
    const open = useUiStore((state) => state.newSessionOpen);
    const setOpen = useUiStore((state) => state.setNewSessionOpen);
    const create = useCreateSession();
    const pending = create.isPending;
    const { reset } = create;

    // Closing (or creating) starts the next opening from scratch; the form's own fields go with it.
    useEffect(() => {
        if (!open) reset();
    }, [open, reset]);

    return (
        <Dialog
            open={open}
            onOpenChange={(next) => {
                if (!pending) setOpen(next);
            }}
        >
            <DialogContent data-testid="new-session-dialog" showClose={!pending}>
                <DialogHeader>
                    <DialogTitle>{t("qo.newSession.title")}</DialogTitle>
                    <DialogDescription>{t("qo.newSession.description")}</DialogDescription>
                </DialogHeader>
                <NewSessionForm create={create} />
            </DialogContent>
        </Dialog>
    );
}
