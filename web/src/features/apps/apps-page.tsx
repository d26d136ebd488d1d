// The applications page: this computer's helper, the applications it found, the project folder and troubleshooting.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronDown, ChevronRight, Folder, Loader2, Monitor, MoreHorizontal, RefreshCw, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import type { AssetLibraries } from "@/bindings/commands";
import { Button } from "@/components/ui/button";
import { WrappedPath } from "@/components/wrapped-path";
import {
    DropdownMenu,
    DropdownMenuContent,
    DropdownMenuItem,
    DropdownMenuRadioGroup,
    DropdownMenuRadioItem,
    DropdownMenuSeparator,
    DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { showErrorToast } from "@/features/api/error-toast";
import { errorText } from "@/features/api/errors";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { devicesQuery } from "@/features/auth/connection-banner";
import { registerComputer } from "@/features/setup/setup-shared";
import {
    activeFolder,
    computerAction,
    computerIssue,
    localState,
    useFolderMutations,
    useHelperStatus,
    useWorkspaces,
} from "@/features/computer/helper-status";
import { usePlatform } from "@/features/platform/platform";
import { updateInfoQuery } from "@/features/updates/update-queries";
import { CHOICE_PATH_MAX, startCutPath } from "@/lib/path-text";
import { useUpdateStore } from "@/stores/update-store";

import { cancelAppTest, requestApply, runAppTest, useAppIcon, useAppMutations, useAppsReport, useHelperBuild, useHelperLogs, useReconnect } from "./apps-queries";
import { type AppTestRecord, useAppsStore } from "./apps-store";
import { type AppEntry, appEntries, computersList, diagnosticsText, refusalReason, searchedPlaces, shownSeconds } from "./entries";

/** Dimmed unless ready on the applications page; the setup dims only an application without an install. */
export function AppIcon({ entry, dimmed = entry.state !== "ready" }: { entry: AppEntry; dimmed?: boolean }) {
    const icon = useAppIcon(entry.inUse?.location ?? null);
    const dim = dimmed ? "opacity-50" : "";
    if (entry.state === "looking") return <span className="size-8 shrink-0 rounded-md bg-muted" aria-hidden />;
    if (icon.data) return <img src={icon.data} alt="" className={`size-8 shrink-0 rounded-md ${dim}`} data-testid={`app-icon-${entry.id}`} />;
    return (
        <span aria-hidden className={`flex size-8 shrink-0 items-center justify-center rounded-md bg-muted font-semibold ${dim}`}>
            {entry.name.slice(0, 1)}
        </span>
    );
}

/** The installs to choose from: the trigger shows the version in use, each entry its version with the location below. */
export function VersionChooser({ entry, disabled }: { entry: AppEntry; disabled: boolean }) {
    const { t } = useTranslation();
    const { choose } = useAppMutations();
    const current = entry.inUse;
    const shownVersion = current?.version ?? current?.location ?? t("qo.apps.unknownVersion");
    return (
        <DropdownMenu>
            <DropdownMenuTrigger asChild>
                <Button
                    size="sm"
                    variant="outline"
                    className="max-w-full min-w-0"
                    // The name starts with the version it shows, then says what it chooses.
                    aria-label={`${shownVersion}, ${t("qo.apps.version", { app: entry.name })}`}
                    disabled={disabled || choose.isPending}
                    data-testid={`version-chooser-${entry.id}`}
                    data-value={current?.executable ?? ""}
                >
                    <span dir={current?.version ? "auto" : "ltr"} className="truncate">
                        {shownVersion}
                    </span>
                    <ChevronDown />
                </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="start" className="max-w-[min(32rem,90vw)]">
                <DropdownMenuRadioGroup
                    value={current?.executable ?? ""}
                    onValueChange={(executable) => {
                        if (executable !== current?.executable) choose.mutate({ id: entry.id, executable });
                    }}
                >
                    {entry.installs.map((install) => (
                        <DropdownMenuRadioItem key={install.executable} value={install.executable} title={install.location}>
                            <span className="flex min-w-0 flex-col">
                                <span>{install.version ?? t("qo.apps.unknownVersion")}</span>
                                <span dir="ltr" className="truncate text-start font-mono text-xs text-muted-foreground">
                                    {install.location}
                                </span>
                            </span>
                        </DropdownMenuRadioItem>
                    ))}
                </DropdownMenuRadioGroup>
            </DropdownMenuContent>
        </DropdownMenu>
    );
}

export function StageLine({ entry, test }: { entry: AppEntry; test: AppTestRecord | undefined }) {
    const { t } = useTranslation();
    if (!test) return null;
    if (test.status === "running") {
        return (
            <span className="flex items-center gap-1 text-sm text-muted-foreground" data-testid={`app-stage-${entry.id}`}>
                <Loader2 className="size-3 animate-spin" />
                {t(`qo.apps.stage.${test.stage ?? "waiting"}`, { app: entry.name })}
            </span>
        );
    }
    if (test.status === "passed" && test.result?.seconds != null) {
        return <span className="text-sm text-muted-foreground">{t("qo.apps.testPassed", { seconds: shownSeconds(test.result.seconds) })}</span>;
    }
    if (test.result?.reason === "unsupported") return <span className="text-sm text-muted-foreground">{t("qo.apps.cannotTest")}</span>;
    return null;
}

function revealLabel(platform: string): string {
    if (platform === "windows") return "qo.links.revealExplorer";
    if (platform === "macos") return "qo.links.revealFinder";
    return "qo.links.revealFolder";
}

function AppRow({ entry }: { entry: AppEntry }) {
    const { t } = useTranslation();
    const platform = usePlatform();
    const test = useAppsStore((state) => state.tests[entry.id]);
    const refusal = useAppsStore((state) => state.refusals[entry.id]);
    const { locate, choose, setEnabled } = useAppMutations();
    const testing = test?.status === "running";
    const busy = locate.isPending || choose.isPending || setEnabled.isPending;
    const onError = (error: unknown) => showErrorToast(error, t);
    const runTest = () => void runAppTest(entry.id, onError);
    const looking = entry.state === "looking";

    let main = null;
    if (testing) {
        main = (
            <Button size="sm" variant="outline" onClick={() => cancelAppTest(entry.id)}>
                {t("qo.apps.cancelTest")}
            </Button>
        );
    } else if (entry.state === "not_found" || entry.problem === "location_missing" || entry.problem === "too_old") {
        main = (
            <Button size="sm" variant="outline" disabled={busy} aria-label={`${t("qo.apps.locate")} ${entry.name}`} onClick={() => locate.mutate(entry.id)}>
                {t("qo.apps.locate")}
            </Button>
        );
    } else if (entry.state === "off") {
        main = (
            <Button size="sm" variant="outline" disabled={busy} onClick={() => setEnabled.mutate({ id: entry.id, enabled: true })}>
                {t("qo.apps.turnOn")}
            </Button>
        );
    } else if (entry.state === "problem") {
        main = (
            <Button size="sm" variant="outline" onClick={runTest}>
                {t("qo.apps.testAgain")}
            </Button>
        );
    }

    return (
        <li className="flex items-center gap-3 border-b border-border py-3" aria-busy={looking || testing} data-testid={`app-row-${entry.id}`} data-state={entry.state}>
            <AppIcon entry={entry} />
            <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                <div className="flex flex-wrap items-center gap-2">
                    <span className="font-medium">{entry.name}</span>
                    {entry.installs.length > 1 && entry.state !== "off" ? (
                        <VersionChooser entry={entry} disabled={busy || testing} />
                    ) : (
                        entry.inUse?.version && <span className="text-sm text-muted-foreground">{entry.inUse.version}</span>
                    )}
                    {entry.inUse?.source === "chosen" && <span className="text-xs text-muted-foreground">{t("qo.apps.located")}</span>}
                </div>
                {entry.location && (
                    <span dir="ltr" className="truncate font-mono text-xs text-muted-foreground" title={entry.location}>
                        {entry.location}
                    </span>
                )}
                {entry.state === "problem" && entry.problem ? (
                    <span className="text-sm text-ember">{t(`qo.apps.problem.${entry.problem}`, { app: entry.name })}</span>
                ) : (
                    refusal && (
                        <span role="status" className="text-sm text-ember">
                            {t(`qo.apps.refused.${refusalReason(refusal)}`, { app: entry.name })}
                        </span>
                    )
                )}
                <StageLine entry={entry} test={test} />
            </div>
            {looking ? (
                <span className="flex items-center gap-1 text-sm text-muted-foreground">
                    <Loader2 className="size-3 animate-spin" />
                    {t("qo.apps.looking")}
                </span>
            ) : (
                entry.state !== "problem" &&
                entry.state !== "unavailable" && (
                    <span className="flex items-center gap-1 text-sm text-muted-foreground">
                        <span className={`size-2 rounded-full ${entry.state === "ready" ? "bg-verdant" : "bg-muted-foreground"}`} />
                        {t(`qo.apps.state.${entry.state}`)}
                    </span>
                )
            )}
            {main}
            {!looking && entry.state !== "unavailable" && (
                <DropdownMenu>
                    <DropdownMenuTrigger asChild>
                        <Button size="icon" variant="ghost" aria-label={t("qo.apps.more", { app: entry.name })}>
                            <MoreHorizontal />
                        </Button>
                    </DropdownMenuTrigger>
                    <DropdownMenuContent align="end">
                        <DropdownMenuItem disabled={!(entry.state === "ready" || entry.state === "problem") || testing} onSelect={runTest}>
                            {t("qo.apps.test")}
                        </DropdownMenuItem>
                        <DropdownMenuItem disabled={busy} onSelect={() => locate.mutate(entry.id)}>
                            {t("qo.apps.chooseLocation")}
                        </DropdownMenuItem>
                        {/* Any pinned executable, whether located or picked among the versions, can be let go. */}
                        {entry.app?.chosen != null && (
                            <DropdownMenuItem onSelect={() => choose.mutate({ id: entry.id, executable: null })}>{t("qo.apps.useNewest")}</DropdownMenuItem>
                        )}
                        {entry.inUse && (
                            <DropdownMenuItem
                                onSelect={() => {
                                    const location = entry.inUse?.location ?? "";
                                    getClient().apps.reveal(location).catch(onError);
                                }}
                            >
                                {t(revealLabel(platform))}
                            </DropdownMenuItem>
                        )}
                        <DropdownMenuSeparator />
                        <DropdownMenuItem onSelect={() => setEnabled.mutate({ id: entry.id, enabled: entry.state === "off" })}>
                            {t(entry.state === "off" ? "qo.apps.turnOn" : "qo.apps.turnOff")}
                        </DropdownMenuItem>
                    </DropdownMenuContent>
                </DropdownMenu>
            )}
        </li>
    );
}

export function ComputerCard() {
    const { t } = useTranslation();
    const status = useHelperStatus();
    const workspaces = useWorkspaces();
    const reconnecting = useAppsStore((state) => state.reconnecting);
    const apply = useAppsStore((state) => state.apply);
    const { pick } = useFolderMutations();
    const runReconnect = useReconnect();
    const state = localState(status.data, reconnecting);
    const issue = computerIssue(status.data);
    const folder = activeFolder(workspaces.data);
    const action = computerAction(issue, state, folder !== null);
    const dot = state === "ready" ? "bg-verdant" : state === "not_connected" ? "bg-destructive" : "animate-pulse bg-primary";
    const act = () => {
        if (action === "update") useUpdateStore.getState().force("catalog");
        else if (action === "choose_folder") pick.mutate(undefined, { onSuccess: (picked) => picked && requestApply() });
        else if (action === "reconnect") void runReconnect();
    };
    return (
        <section className="flex flex-col gap-2 rounded-lg border border-border p-4" data-testid="computer-card" data-state={state}>
            <div className="flex items-center gap-3">
                <span className={`size-2.5 rounded-full ${dot}`} />
                <span className="font-medium">{t("qo.computer.thisComputer")}</span>
                <span role="status" className="text-sm text-muted-foreground">
                    {t(`qo.computer.state.${state}`)}
                </span>
                {action && (
                    <Button size="sm" variant="outline" className="ms-auto" disabled={reconnecting || pick.isPending} onClick={act}>
                        {action === "reconnect" && <RefreshCw />}
                        {t(`qo.computer.action.${action}`)}
                    </Button>
                )}
            </div>
            {issue ? (
                <p role="alert" className="text-sm text-ember">
                    {t(`qo.computer.issue.${issue}`)}
                </p>
            ) : (
                state === "not_connected" && folder === null && <p className="text-sm text-muted-foreground">{t("qo.apps.noFolder")}</p>
            )}
            {reconnecting ? (
                <p className="text-sm text-muted-foreground">{t("qo.apps.apply.now")}</p>
            ) : (
                apply === "after_run" && <p className="text-sm text-muted-foreground">{t("qo.apps.apply.after_run")}</p>
            )}
        </section>
    );
}

function Switch({ checked, label, hint, disabled, onChange }: { checked: boolean; label: string; hint: string; disabled: boolean; onChange(value: boolean): void }) {
    return (
        <label className="flex items-start gap-3">
            <button
                type="button"
                role="switch"
                aria-checked={checked}
                aria-label={label}
                disabled={disabled}
                onClick={() => onChange(!checked)}
                className={`mt-0.5 h-5 w-9 shrink-0 rounded-full transition-colors ${checked ? "bg-primary" : "bg-muted"}`}
            >
                <span className={`block size-4 rounded-full bg-background transition-transform ${checked ? "translate-x-4 rtl:-translate-x-4" : "translate-x-0.5 rtl:-translate-x-0.5"}`} />
            </button>
            <span className="flex flex-col">
                <span className="text-sm">{label}</span>
                <span className="text-xs text-muted-foreground">{hint}</span>
            </span>
        </label>
    );
}

export function ProjectFolderSection() {
    const { t } = useTranslation();
    const workspaces = useWorkspaces();
    const mutations = useFolderMutations();
    const hasHelper = getClient().executor.available;
    const folders = workspaces.data?.workspaces ?? [];
    const folder = activeFolder(workspaces.data);
    const applied = { onSuccess: () => requestApply() };
    const assets: AssetLibraries = folder?.assets ?? "ask";
    return (
        <section className="flex flex-col gap-3" data-testid="project-section">
            <h2 className="text-lg font-semibold">{t("qo.apps.project.title")}</h2>
            <div className="flex flex-wrap items-center gap-2">
                {folders.length === 0 ? (
                    <p className="text-sm text-muted-foreground">{t("qo.apps.project.none")}</p>
                ) : (
                    <select
                        aria-label={t("qo.apps.project.folder")}
                        className="min-w-0 flex-1 rounded-md border border-border bg-background px-2 py-1 text-sm"
                        value={folder?.id ?? ""}
                        title={folder?.path}
                        disabled={!hasHelper || mutations.select.isPending}
                        onChange={(event) => mutations.select.mutate(event.target.value, applied)}
                    >
                        {folder === null && <option value="">{t("qo.apps.project.choose")}</option>}
                        {folders.map((item) => (
                            // The path stays left to right, isolated, after the name: a right-to-left page keeps the name in view.
                            // A long one is cut at its start here (the choice cannot cut it well itself, and in a right-to-left
                            // page it cut it without a mark); its whole path shows under the choice.
                            <option key={item.id} value={item.id} disabled={item.available === false} title={item.path}>
                                {`${item.name} — \u2066${startCutPath(item.path, CHOICE_PATH_MAX)}\u2069`}
                            </option>
                        ))}
                    </select>
                )}
                <Button size="sm" variant="outline" disabled={!hasHelper || mutations.pick.isPending} onClick={() => mutations.pick.mutate(undefined, { onSuccess: (picked) => picked && requestApply() })}>
                    <Folder />
                    {t("qo.apps.project.add")}
                </Button>
                {folder && (
                    <Button
                        size="icon"
                        variant="ghost"
                        aria-label={t("qo.apps.project.forget")}
                        disabled={!hasHelper || mutations.remove.isPending}
                        onClick={() => mutations.remove.mutate(folder.id)}
                    >
                        <Trash2 />
                    </Button>
                )}
            </div>
            {/* The closed choice cuts a long path: the active folder's whole path, wrapped after its folders. */}
            {folder && (
                <p data-testid="project-path" className="font-mono text-xs text-muted-foreground">
                    <WrappedPath path={folder.path} />
                </p>
            )}
            {folder && (
                <div className="flex flex-col gap-3">
                    <Switch
                        checked={folder.approval_policy === "ask"}
                        label={t("qo.apps.project.ask")}
                        hint={t(folder.approval_policy === "ask" ? "qo.apps.project.askOn" : "qo.apps.project.askOff")}
                        disabled={!hasHelper || mutations.setApprovalPolicy.isPending}
                        onChange={(on) => mutations.setApprovalPolicy.mutate({ id: folder.id, policy: on ? "ask" : "allow" }, applied)}
                    />
                    <Switch
                        checked={folder.scripts !== false}
                        label={t("qo.apps.project.scripts")}
                        hint={t(folder.scripts !== false ? "qo.apps.project.scriptsOn" : "qo.apps.project.scriptsOff")}
                        disabled={!hasHelper || mutations.setScripts.isPending}
                        onChange={(on) => mutations.setScripts.mutate({ id: folder.id, scripts: on }, applied)}
                    />
                    <label className="flex flex-col gap-1 text-sm">
                        {t("qo.apps.project.assets")}
                        <select
                            className="w-40 rounded-md border border-border bg-background px-2 py-1"
                            value={assets}
                            disabled={!hasHelper || mutations.setAssets.isPending}
                            onChange={(event) => mutations.setAssets.mutate({ id: folder.id, assets: event.target.value as AssetLibraries })}
                        >
                            {(["ask", "always", "never"] as const).map((choice) => (
                                <option key={choice} value={choice}>
                                    {t(`qo.apps.project.assetsChoice.${choice}`)}
                                </option>
                            ))}
                        </select>
                        <span className="text-xs text-muted-foreground">
                            {t(assets === "always" ? "qo.apps.project.assetsAlways" : assets === "never" ? "qo.apps.project.assetsNever" : "qo.apps.project.assetsAsk")}
                        </span>
                    </label>
                </div>
            )}
        </section>
    );
}

/**
 * The account's computers, this one first, each online or offline. This one is known by the helper's status, else by
 * its registration: before the helper first connects (a fresh profile) the list showed it as a stranger, "vm ·
 * Offline", under the card saying "This computer · Not connected".
 */
export function YourComputers() {
    const { t } = useTranslation();
    const devices = useQuery(devicesQuery);
    const status = useHelperStatus();
    const statusId = status.data?.device_id ?? null;
    const registered = useQuery({
        queryKey: queryKeys.thisComputer,
        queryFn: registerComputer,
        enabled: status.isFetched && statusId === null,
        staleTime: Infinity,
        retry: false,
    });
    const thisId = statusId ?? registered.data?.id ?? null;
    const list = computersList(devices.data ?? [], thisId);
    return (
        <section className="flex flex-col gap-2" data-testid="your-computers">
            <h2 className="text-lg font-semibold">{t("qo.apps.computers.title")}</h2>
            {devices.isSuccess && list.length === 0 && <p className="text-sm text-muted-foreground">{t("qo.apps.computers.none")}</p>}
            <ul className="flex flex-col">
                {list.map((device) => {
                    const online = device.status === "online";
                    return (
                        <li key={device.id} className="flex items-center gap-3 border-b border-border py-2" data-testid={`computer-${device.id}`} data-status={device.status}>
                            <Monitor className="size-4 shrink-0 text-muted-foreground" aria-hidden />
                            <span dir="auto" className="min-w-0 truncate font-medium">
                                {device.name}
                            </span>
                            {device.id === thisId && <span className="text-xs text-muted-foreground">{t("qo.apps.computers.thisOne")}</span>}
                            <span className="ms-auto flex items-center gap-1 text-sm text-muted-foreground">
                                <span className={`size-2 rounded-full ${online ? "bg-success" : "bg-muted-foreground"}`} />
                                {t(online ? "qo.inspector.connected" : "qo.inspector.offline")}
                            </span>
                        </li>
                    );
                })}
            </ul>
        </section>
    );
}

function Troubleshooting({ entries }: { entries: AppEntry[] }) {
    const { t } = useTranslation();
    const [open, setOpen] = useState(false);
    const [showLog, setShowLog] = useState(false);
    const status = useHelperStatus();
    const workspaces = useWorkspaces();
    const reconnecting = useAppsStore((state) => state.reconnecting);
    const runReconnect = useReconnect();
    const client = getClient();
    const build = useHelperBuild(open);
    const logs = useHelperLogs(open && showLog);
    const info = useQuery({ ...updateInfoQuery(client), enabled: open });
    const connection = useQuery({ queryKey: queryKeys.connection, queryFn: () => client.connection(), staleTime: Infinity, enabled: open });
    const snapshot = status.data;
    const copy = async () => {
        const text = diagnosticsText({
            appVersion: info.data?.version ?? null,
            apiUrl: connection.data?.apiUrl ?? null,
            build: build.data,
            status: snapshot,
            entries,
        });
        try {
            await navigator.clipboard.writeText(text);
            toast.success(t("qo.apps.trouble.copied"));
        } catch (error) {
            showErrorToast(error, t);
        }
    };
    const helperText = [build.data?.version, build.data?.commit?.slice(0, 12)].filter(Boolean).join(" · ");
    const rows: [string, string | null | undefined][] = [
        [t("qo.apps.trouble.appVersion"), info.data?.version],
        [t("qo.apps.trouble.helper"), helperText || null],
        [t("qo.apps.trouble.service"), connection.data?.apiUrl],
        [t("qo.apps.trouble.state"), snapshot?.state],
        [
            t("qo.apps.trouble.steps"),
            // Known once the helper's catalog arrived; a catalog of no steps still says "0 of 0".
            snapshot && snapshot.catalog_digest !== null
                ? t("qo.apps.trouble.stepsValue", { available: snapshot.advertised_operations, declared: snapshot.declared_operations })
                : null,
        ],
        ...(snapshot?.applications ?? []).map(
            (app): [string, string] => [app.name, `${app.status.toLowerCase()} · ${t("qo.apps.trouble.stepsValue", { available: app.available, declared: app.declared })}`],
        ),
        ...entries.filter((entry) => entry.inUse).map((entry): [string, string] => [entry.label, entry.inUse?.location ?? ""]),
        [t("qo.apps.trouble.restarts"), snapshot && snapshot.restarts > 0 ? String(snapshot.restarts) : null],
        [t("qo.apps.trouble.computerId"), snapshot?.device_id],
        [t("qo.apps.trouble.folderId"), snapshot?.workspace_id],
        [t("qo.apps.trouble.helperAt"), snapshot?.runtime?.location],
        [t("qo.apps.trouble.lastProblem"), snapshot?.last_error ? `${snapshot.last_error.code}: ${snapshot.last_error.message}` : null],
        [t("qo.apps.trouble.lastDisconnect"), snapshot?.last_disconnect],
    ];
    return (
        <section className="flex flex-col gap-3" data-testid="troubleshooting">
            <button type="button" className="flex items-center gap-1 text-start text-lg font-semibold" aria-expanded={open} onClick={() => setOpen(!open)}>
                {open ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4 rtl:rotate-180" />}
                {t("qo.apps.trouble.title")}
            </button>
            {open && (
                <>
                    <div className="flex flex-wrap gap-2">
                        <Button size="sm" variant="outline" disabled={activeFolder(workspaces.data) === null || reconnecting} onClick={() => void runReconnect()}>
                            {t("qo.apps.reconnect")}
                        </Button>
                        <Button size="sm" variant="outline" onClick={() => void copy()}>
                            {t("qo.apps.trouble.copy")}
                        </Button>
                        {client.executor.available && (
                            <Button size="sm" variant="outline" onClick={() => client.apps.openLogFolder().catch((error) => showErrorToast(error, t))}>
                                {t("qo.apps.trouble.logs")}
                            </Button>
                        )}
                    </div>
                    <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
                        {rows
                            .filter(([, value]) => value)
                            .map(([label, value], index) => (
                                <div key={index} className="contents">
                                    <dt className="text-muted-foreground">{label}</dt>
                                    <dd dir="auto" className="break-all">
                                        {value}
                                    </dd>
                                </div>
                            ))}
                    </dl>
                    <Button size="sm" variant="ghost" className="self-start" onClick={() => setShowLog(!showLog)}>
                        {t(showLog ? "qo.apps.trouble.hideLog" : "qo.apps.trouble.showLog")}
                    </Button>
                    {showLog && (
                        <pre dir="ltr" className="max-h-64 overflow-auto rounded-md bg-muted p-2 text-xs" data-testid="helper-log">
                            {(logs.data ?? []).length === 0
                                ? t("qo.apps.trouble.noLog")
                                : (logs.data ?? []).map((line) => `${new Date(line.at_ms).toLocaleTimeString()}  ${line.text}`).join("\n")}
                        </pre>
                    )}
                </>
            )}
        </section>
    );
}

/** How many searched places the sentence names before the rest fold away. */
export const PLACES_SHOWN = 3;

/**
 * "Quorvel looked in …": a few places in the sentence; with more, the sentence opens the whole list, one place a
 * line, rather than a wall of thirty folders broken at every separator.
 */
export function SearchedPlaces({ places }: { places: string[] }) {
    const { t } = useTranslation();
    if (places.length === 0) return null;
    const isolate = (place: string) => `\u2068${place}\u2069`;
    const named = places.slice(0, PLACES_SHOWN).map(isolate).join(", ");
    if (places.length <= PLACES_SHOWN) return <p data-testid="searched-places">{t("qo.apps.searched", { places: named })}</p>;
    return (
        <details data-testid="searched-places">
            <summary className="cursor-pointer">{t("qo.apps.searched", { places: `${named}, …` })}</summary>
            <ul className="mt-1 max-h-40 overflow-y-auto rounded-md bg-muted/40 p-2 font-mono text-xs">
                {places.map((place) => (
                    <li key={place}>
                        <WrappedPath path={place} />
                    </li>
                ))}
            </ul>
        </details>
    );
}

/**
 * Why the scan failed, as the answer says it (a missing helper, a refused install folder); the advice to
 * reconnect only where Reconnect can be pressed.
 */
export function ScanFailure({ error, canReconnect }: { error: unknown; canReconnect: boolean }) {
    const { t } = useTranslation();
    return (
        <div role="alert" className="flex flex-col gap-1 text-sm text-ember" data-testid="scan-failure">
            <span dir="auto">{errorText(error, t)}</span>
            {canReconnect && <span>{t("qo.apps.scanFailed")}</span>}
        </div>
    );
}

export function AppsPage() {
    const { t } = useTranslation();
    const platform = usePlatform();
    const queryClient = useQueryClient();
    const report = useAppsReport();
    const tests = useAppsStore((state) => state.tests);
    const setup = useQuery({ queryKey: queryKeys.setup, queryFn: () => getClient().setup.status(), staleTime: Infinity, retry: false });
    const workspaces = useWorkspaces();
    const reconnecting = useAppsStore((state) => state.reconnecting);
    const entries = appEntries(report.data, tests, platform, report.isError);
    const noneFound = entries.length > 0 && entries.every((entry) => entry.state === "not_found");
    const places = searchedPlaces(report.data);
    const dismissNotice = async () => {
        try {
            queryClient.setQueryData(queryKeys.setup, await getClient().setup.markSeen("notice"));
        } catch (error) {
            showErrorToast(error, t);
        }
    };
    // Sideways scrolling stays off: in right-to-left, the web engine counts the left scroll bar as overflow.
    return (
        <section className="h-full overflow-x-hidden overflow-y-auto" data-testid="apps-page">
            <div className="mx-auto flex max-w-[760px] flex-col gap-6 p-6">
                <h1 className="text-2xl font-semibold">{t("qo.apps.title")}</h1>
                {setup.data && !setup.data.notice_seen && (
                    <div className="flex items-center gap-3 rounded-md border border-border bg-muted/40 p-3 text-sm">
                        <span className="flex-1">{t("qo.apps.notice")}</span>
                        <Button size="sm" variant="ghost" onClick={() => void dismissNotice()}>
                            {t("qo.apps.dismiss")}
                        </Button>
                    </div>
                )}
                <p className="text-muted-foreground">{t("qo.apps.description")}</p>
                {getClient().mode === "demo" && <p className="text-sm text-muted-foreground">{t("qo.apps.demo")}</p>}
                <ComputerCard />
                <section className="flex flex-col gap-2">
                    <div className="flex items-center gap-2">
                        <h2 className="flex-1 text-lg font-semibold">{t("qo.apps.yourApps")}</h2>
                        <Button size="sm" variant="outline" disabled={report.isFetching} onClick={() => void report.refetch()}>
                            {report.isFetching ? <Loader2 className="animate-spin" /> : <RefreshCw />}
                            {t("qo.apps.lookAgain")}
                        </Button>
                        <Button size="sm" variant="outline" data-testid="setup-again" onClick={() => useAppsStore.getState().setSetupOpen(true)}>
                            {t("qo.apps.setupAgain")}
                        </Button>
                    </div>
                    {report.isError && (
                        <ScanFailure error={report.error} canReconnect={activeFolder(workspaces.data) !== null && !reconnecting} />
                    )}
                    {noneFound && (
                        <div className="flex flex-col gap-1 text-sm text-muted-foreground">
                            <p>{t("qo.apps.noneFound")}</p>
                            <SearchedPlaces places={places} />
                        </div>
                    )}
                    <ul aria-live="polite" data-testid="app-rows">
                        {entries.map((entry) => (
                            <AppRow key={entry.id} entry={entry} />
                        ))}
                    </ul>
                </section>
                <ProjectFolderSection />
                <YourComputers />
                <Troubleshooting entries={entries} />
            </div>
        </section>
    );
}
