// First-run setup: the applications found here, how scene changes are approved and where projects go, and a test.
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { ApprovalPolicy } from "@/bindings/commands";
import { Button } from "@/components/ui/button";
import { WrappedPath } from "@/components/wrapped-path";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { AppIcon, ScanFailure, SearchedPlaces, StageLine, VersionChooser } from "@/features/apps/apps-page";
import { requestApply, runAppTest, useAppMutations, useAppsReport } from "@/features/apps/apps-queries";
import { useAppsStore } from "@/features/apps/apps-store";
import { type AppEntry, appEntries, refusalReason, searchedPlaces, shownSeconds } from "@/features/apps/entries";
import { usePlatform } from "@/features/platform/platform";
import { ApprovalExample } from "@/features/conversation/step-views";
import { thisComputerName } from "@/features/sessions/host-name";
import { waitForHelper } from "@/features/sessions/wait-for-helper";
import { focusIsLost, openerOfOverlay, returnFocus } from "@/lib/focus-return";
import { SESSIONS_STALE_MS } from "@/features/sessions/session-queries";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { registerComputer, sharedOfAccount } from "./setup-shared";

export { registerComputer, resetSetupShared } from "./setup-shared";

const STEPS = 3;
export const REVEAL_MS = 220;
export const FAST_REVEAL_MS = 60;

async function setFolderPolicy(id: string, policy: ApprovalPolicy): Promise<boolean> {
    const list = await getClient().executor.listWorkspaces();
    const folder = list.workspaces.find((w) => w.id === id);
    if (!folder || folder.approval_policy === policy) return false;
    await getClient().executor.setApprovalPolicy(id, policy);
    return true;
}

// First-folder answers of calls that only looked for the active folder: none of them stands for a failure.
const lookedOnly = new WeakSet<Promise<string | null>>();


/**
 * The first project folder of this page life: the active one, else a new one; with a policy, set to it. The helper is
 * started on it at once, so the first session finds it ready; that wait is not awaited and its failure is ignored.
 * With `create` false no folder is made when none is active (the answer is then null, and a later call may make it):
 * leaving the second step only sets the policy of a folder that exists, and the folder is made when Start working
 * uses it, so a setup put off leaves no empty "first-project" behind.
 */
export async function ensureFirstFolder(
    queryClient: QueryClient,
    firstName: string,
    policy?: ApprovalPolicy,
    translate: (key: string) => string = (key) => key,
    create = true,
): Promise<string | null> {
    const client = getClient();
    const results = sharedOfAccount();
    if (results.firstFolder === null) {
        const making = (async () => {
            try {
                const list = await client.executor.listWorkspaces();
                const active = list.workspaces.find((w) => w.id === list.active_id) ?? null;
                const folder = active ?? (create ? await client.executor.createWorkspace(firstName) : null);
                if (folder === null) return null;
                if (policy) await setFolderPolicy(folder.id, policy).catch(() => false);
                void queryClient.invalidateQueries({ queryKey: queryKeys.workspaces });
                void thisComputerName()
                    .then((name) => waitForHelper(client.executor, folder.id, name, translate))
                    .catch(() => {});
                return folder.id;
            } catch {
                return null;
            }
        })();
        results.firstFolder = making;
        if (!create) lookedOnly.add(making);
        return making;
    }
    const pending = results.firstFolder;
    const id = await pending;
    if (id === null && create && lookedOnly.has(pending)) {
        // The earlier call only looked and found no folder to use: make it now.
        if (results.firstFolder === pending) results.firstFolder = null;
        return ensureFirstFolder(queryClient, firstName, policy, translate, create);
    }
    if (id !== null && policy) {
        const changed = await setFolderPolicy(id, policy).catch(() => false);
        if (changed) requestApply();
    }
    void queryClient.invalidateQueries({ queryKey: queryKeys.workspaces });
    return id;
}

/** Opens the setup for a new account without sessions; an account that has sessions only has it marked seen. */
export function useSetupOpening(): void {
    const signedIn = useWorkspaceStore((state) => state.account !== null);
    const queryClient = useQueryClient();
    const setup = useQuery({ queryKey: queryKeys.setup, queryFn: () => getClient().setup.status(), enabled: signedIn, staleTime: Infinity, retry: false });
    const seen = setup.data?.setup_seen;
    // The sessions are only needed to decide a setup not yet seen.
    const sessions = useQuery({
        queryKey: queryKeys.sessions,
        queryFn: () => getClient().listSessions(),
        staleTime: SESSIONS_STALE_MS,
        enabled: signedIn && seen === false,
    });
    const handled = useRef(false);
    const answered = sessions.isSuccess;
    const count = sessions.data?.length ?? 0;
    useEffect(() => {
        if (!signedIn) {
            handled.current = false;
            return;
        }
        if (seen !== false || !answered || handled.current) return;
        handled.current = true;
        if (count === 0) useAppsStore.getState().setSetupOpen(true);
        else void getClient().setup.markSeen("setup").then((status) => queryClient.setQueryData(queryKeys.setup, status), () => {});
    }, [signedIn, seen, answered, count, queryClient]);
}

async function finishSetup(queryClient: QueryClient): Promise<void> {
    useAppsStore.getState().setSetupOpen(false);
    try {
        await getClient().setup.markSeen("setup");
        queryClient.setQueryData(queryKeys.setup, await getClient().setup.markSeen("notice"));
    } catch {
        // Postponing never fails for the artist.
    }
}

function SetupAppRow({ entry, revealed }: { entry: AppEntry; revealed: boolean }) {
    const { t } = useTranslation();
    const refusal = useAppsStore((state) => state.refusals[entry.id]);
    const { locate, setEnabled } = useAppMutations();
    if (!revealed || entry.state === "looking") {
        return (
            <li className="flex items-center gap-3 py-2" data-testid={`setup-app-${entry.id}`} data-state="looking">
                <span className="size-8 rounded-md bg-muted" aria-hidden />
                <span className="flex-1">{entry.name}</span>
                <span className="text-sm text-muted-foreground">{t("qo.apps.looking")}</span>
            </li>
        );
    }
    const needsLocate = entry.state === "not_found" || entry.problem === "location_missing" || entry.problem === "too_old";
    let detail: string | null = null;
    if (entry.state === "not_found") detail = t("qo.apps.state.not_found");
    else if (entry.problem === "location_missing" || entry.problem === "too_old") detail = t(`qo.apps.problem.${entry.problem}`, { app: entry.name });
    else if (entry.state === "off") detail = t("qo.apps.state.off");
    return (
        <li className="flex items-center gap-3 py-2" data-testid={`setup-app-${entry.id}`} data-state={entry.state}>
            <AppIcon entry={entry} dimmed={entry.installs.length === 0} />
            <div className="flex min-w-0 flex-1 flex-col">
                <span className="font-medium">{entry.label}</span>
                {detail && <span className="text-sm text-muted-foreground">{detail}</span>}
                {entry.location && (
                    <span dir="ltr" className="truncate font-mono text-xs text-muted-foreground" title={entry.location}>
                        {entry.location}
                    </span>
                )}
                {refusal && <span className="text-sm text-ember">{t(`qo.apps.refused.${refusalReason(refusal)}`, { app: entry.name })}</span>}
            </div>
            {entry.installs.length > 1 && entry.state !== "off" && <VersionChooser entry={entry} disabled={false} />}
            {needsLocate ? (
                <Button
                    size="sm"
                    variant="outline"
                    disabled={locate.isPending}
                    aria-label={`${t("qo.apps.locate")} ${entry.name}`}
                    onClick={() => locate.mutate(entry.id)}
                >
                    {t("qo.apps.locate")}
                </Button>
            ) : (
                entry.installs.length > 0 && (
                    <label className="flex items-center gap-2 text-sm">
                        <input
                            type="checkbox"
                            checked={entry.state !== "off"}
                            disabled={setEnabled.isPending}
                            onChange={(event) => setEnabled.mutate({ id: entry.id, enabled: event.target.checked })}
                        />
                        {t("qo.setup.apps.use", { app: entry.name })}
                    </label>
                )
            )}
        </li>
    );
}

export function SetupScreen() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    const platform = usePlatform();
    const report = useAppsReport();
    const tests = useAppsStore((state) => state.tests);
    const setup = useQuery({ queryKey: queryKeys.setup, queryFn: () => getClient().setup.status(), staleTime: Infinity, retry: false });
    const { locate } = useAppMutations();
    const [step, setStep] = useState(0);
    const [ask, setAsk] = useState<boolean | null>(null);
    const [starting, setStarting] = useState(false);
    const [scanned, setScanned] = useState(false);
    const [revealed, setRevealed] = useState(0);
    const [picked, setPicked] = useState<string | null>(null);
    const [example, setExample] = useState<string | null>(null);
    const heading = useRef<HTMLHeadingElement>(null);
    const testResult = useRef<HTMLDivElement>(null);
    const entries = appEntries(report.data, tests, platform, report.isError);
    const scanFailed = report.isError && !report.data;

    useEffect(() => {
        void registerComputer();
        void report.refetch().finally(() => setScanned(true));
        // Only when the screen opens.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    const opened = useRef(Date.now());
    useEffect(() => {
        if (!scanned || revealed >= entries.length) return;
        if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) {
            setRevealed(entries.length);
            return;
        }
        const late = Date.now() - opened.current > REVEAL_MS * entries.length;
        const timer = setTimeout(() => setRevealed((count) => count + 1), late ? FAST_REVEAL_MS : REVEAL_MS);
        return () => clearTimeout(timer);
    }, [scanned, revealed, entries.length]);

    useEffect(() => heading.current?.focus(), [step]);

    // Closing gives the focus back to what opened the setup (drawn again with the page), or the main region; a
    // first session opened by Start working has its composer take it first.
    const [opener] = useState(openerOfOverlay);
    useEffect(() => () => void setTimeout(() => returnFocus(opener), 0), [opener]);

    const allShown = scanned && revealed >= entries.length && entries.every((entry) => entry.state !== "looking");
    const found = entries.filter((entry) => entry.installs.length > 0);
    const askOn = ask ?? setup.data?.approval_policy !== "allow";
    const offered = [
        ...entries.filter((entry) => entry.state === "ready"),
        ...entries.filter((entry) => entry.state === "problem" && entry.problem !== "location_missing" && entry.problem !== "too_old"),
    ];
    const tried = offered.find((entry) => entry.id === picked) ?? offered.find((entry) => entry.id === "blender") ?? offered[0] ?? null;
    const test = tried ? tests[tried.id] : undefined;
    // The test's button is disabled while it runs, which drops the focus; the stage and result line takes it.
    const testStatus = test?.status;
    useEffect(() => {
        if (testStatus !== undefined && focusIsLost()) testResult.current?.focus();
    }, [testStatus]);
    const sample = entries.find((entry) => entry.state === "ready")?.name ?? "Blender";
    const firstName = t("qo.setup.firstProject");

    const later = () => void finishSetup(queryClient);
    const next = async () => {
        if (step === 1) {
            const policy: ApprovalPolicy = askOn ? "ask" : "allow";
            try {
                queryClient.setQueryData(queryKeys.setup, await getClient().setup.setApprovalDefault(policy));
            } catch {
                // The step still advances.
            }
            void ensureFirstFolder(queryClient, firstName, policy, t, false);
        }
        setStep(step + 1);
    };
    const start = async () => {
        setStarting(true);
        let opened: string | null = null;
        try {
            const [computer, folder] = await Promise.all([registerComputer(), ensureFirstFolder(queryClient, firstName, undefined, t)]);
            if (computer && folder) {
                const session = await getClient().createSession({ title: t("qo.setup.firstSession"), deviceId: computer.id, workspaceId: folder });
                void queryClient.invalidateQueries({ queryKey: queryKeys.sessions });
                useWorkspaceStore.getState().openSession(session.id);
                opened = session.id;
            }
        } catch {
            opened = null;
        }
        await finishSetup(queryClient);
        setStarting(false);
        if (opened === null) useUiStore.getState().setNewSessionOpen(true);
    };

    // Escape is "Set up later" wherever the focus is while the setup shows: a click on its text puts the focus on the
    // main region around it. A dialog or menu over it that takes the key marks it handled.
    const escape = useRef(() => {});
    escape.current = () => {
        if (!starting) later();
    };
    useEffect(() => {
        const onKey = (event: KeyboardEvent) => {
            if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
            event.preventDefault();
            escape.current();
        };
        window.addEventListener("keydown", onKey);
        return () => window.removeEventListener("keydown", onKey);
    }, []);

    const titles = ["qo.setup.welcome", "qo.setup.scenes.title", "qo.setup.try.title"];
    const places = searchedPlaces(report.data);
    return (
        <div
            role="dialog"
            aria-modal="true"
            aria-label={t("qo.setup.label")}
            data-testid="setup-screen"
            data-step={step}
            className="flex h-full flex-col"
        >
            {/* As on the applications page: no sideways scroll bar in right-to-left. */}
            <div className="flex-1 overflow-x-hidden overflow-y-auto">
                <div className="mx-auto flex max-w-[560px] flex-col gap-5 p-8">
                    <div className="flex items-center gap-2">
                        {Array.from({ length: STEPS }, (_, index) => (
                            <span key={index} className={`h-1 w-8 rounded-full ${index <= step ? "bg-primary" : "bg-muted"}`} />
                        ))}
                        <span className="text-sm text-muted-foreground">{t("qo.setup.step", { n: step + 1, total: STEPS })}</span>
                    </div>
                    <h1 ref={heading} tabIndex={-1} className="text-2xl font-semibold outline-none">
                        {t(titles[step])}
                    </h1>
                    {step === 0 && (
                        <section className="flex flex-col gap-3">
                            <h2 className="text-lg font-semibold">{t("qo.setup.apps.title")}</h2>
                            <p className="text-muted-foreground">
                                {t(!allShown ? "qo.setup.apps.body" : found.length > 0 ? "qo.setup.apps.bodyFound" : "qo.setup.apps.bodyNone")}
                            </p>
                            <ul data-testid="setup-apps">
                                {entries.map((entry, index) => (
                                    <SetupAppRow key={entry.id} entry={entry} revealed={scanned && index < revealed} />
                                ))}
                            </ul>
                            {allShown && (
                                <p role="status" className="sr-only">
                                    {t("qo.setup.apps.found", { count: found.length })}
                                </p>
                            )}
                            {allShown && scanFailed && <ScanFailure error={report.error} canReconnect={false} />}
                            {allShown && found.length === 0 && !scanFailed && (
                                <div className="flex flex-col gap-2 rounded-md border border-border p-3">
                                    <span className="font-medium">{t("qo.setup.apps.noneTitle")}</span>
                                    <span className="text-sm text-muted-foreground">{t("qo.setup.apps.noneBody")}</span>
                                    <div className="text-sm text-muted-foreground">
                                        <SearchedPlaces places={places} />
                                    </div>
                                    <DropdownMenu>
                                        <DropdownMenuTrigger asChild>
                                            <Button size="sm" variant="outline" className="self-start" disabled={locate.isPending}>
                                                {t("qo.apps.locateAny")}
                                            </Button>
                                        </DropdownMenuTrigger>
                                        <DropdownMenuContent>
                                            {entries.map((entry) => (
                                                <DropdownMenuItem key={entry.id} onSelect={() => locate.mutate(entry.id)}>
                                                    {entry.name}
                                                </DropdownMenuItem>
                                            ))}
                                        </DropdownMenuContent>
                                    </DropdownMenu>
                                </div>
                            )}
                        </section>
                    )}
                    {step === 1 && (
                        <section className="flex flex-col gap-4">
                            <p className="text-muted-foreground">{t("qo.setup.scenes.body")}</p>
                            <ApprovalExample
                                app={sample}
                                decide={(approved, forSession) =>
                                    setExample(!approved ? "qo.setup.scenes.denied" : forSession ? "qo.setup.scenes.allowed" : "qo.setup.scenes.approved")
                                }
                            >
                                {/* Always there, so that the line a button sets is read out. */}
                                <p data-testid="approval-example-result" className={example ? "mt-2 text-sm text-muted-foreground" : "sr-only"} role="status">
                                    {example && t(example)}
                                </p>
                            </ApprovalExample>
                            <label className="flex items-start gap-3">
                                <input type="checkbox" role="switch" checked={askOn} onChange={(event) => setAsk(event.target.checked)} />
                                <span className="flex flex-col">
                                    <span>{t("qo.setup.scenes.ask")}</span>
                                    <span className="text-sm text-muted-foreground">{t(askOn ? "qo.setup.scenes.askOn" : "qo.setup.scenes.askOff")}</span>
                                </span>
                            </label>
                            {/* The folder wraps after its separators rather than being cut: it is what the artist checks. */}
                            <div className="flex flex-wrap items-center gap-x-2 gap-y-1 text-sm" data-testid="projects-root">
                                <span>{t("qo.setup.scenes.savedIn")}</span>
                                <span className="min-w-0 font-mono">{setup.data?.projects_root ? <WrappedPath path={setup.data.projects_root} /> : "…"}</span>
                                <Button
                                    size="sm"
                                    variant="outline"
                                    onClick={async () => {
                                        try {
                                            const status = await getClient().setup.pickProjectsRoot();
                                            if (status) queryClient.setQueryData(queryKeys.setup, status);
                                        } catch (error) {
                                            showErrorToast(error, t);
                                        }
                                    }}
                                >
                                    {t("qo.setup.scenes.change")}
                                </Button>
                            </div>
                            <p className="text-sm text-muted-foreground">{t("qo.setup.scenes.scripts")}</p>
                        </section>
                    )}
                    {step === 2 && (
                        <section className="flex flex-col gap-3">
                            {tried === null ? (
                                <p className="text-muted-foreground">{t("qo.setup.try.noApps")}</p>
                            ) : (
                                <>
                                    <p className="text-muted-foreground">{t("qo.setup.try.body")}</p>
                                    {offered.length > 1 && (
                                        <select
                                            aria-label={t("qo.setup.try.app")}
                                            className="self-start rounded-md border border-border bg-background px-2 py-1 text-sm"
                                            value={tried.id}
                                            disabled={test?.status === "running"}
                                            onChange={(event) => setPicked(event.target.value)}
                                        >
                                            {offered.map((entry) => (
                                                <option key={entry.id} value={entry.id}>
                                                    {entry.label}
                                                </option>
                                            ))}
                                        </select>
                                    )}
                                    <Button
                                        className="self-start"
                                        disabled={test?.status === "running"}
                                        onClick={() => void runAppTest(tried.id, (error) => showErrorToast(error, t))}
                                    >
                                        {test?.status === "running" && <Loader2 className="animate-spin" />}
                                        {t("qo.setup.try.button", { app: tried.name })}
                                    </Button>
                                    <div role="status" data-testid="setup-test" ref={testResult} tabIndex={-1} className="outline-none">
                                        {test?.status === "running" && <StageLine entry={tried} test={test} />}
                                        {test?.status === "passed" && (
                                            <div className="flex flex-col gap-2">
                                                <span>{t("qo.setup.try.passed", { app: tried.label, seconds: shownSeconds(test.result?.seconds) })}</span>
                                                {test.result?.preview && (
                                                    <img
                                                        src={test.result.preview}
                                                        alt={t("qo.apps.testPreview", { app: tried.name })}
                                                        className="max-h-64 self-start rounded-md border border-border"
                                                        data-testid="setup-preview"
                                                    />
                                                )}
                                            </div>
                                        )}
                                        {test?.status === "failed" && test.result?.reason === "unsupported" && <span>{t("qo.apps.cannotTest")}</span>}
                                        {/* A cancelled test, or one that found the app gone, has no problem to explain. */}
                                        {test?.status === "failed" && test.result?.reason !== "unsupported" && tried.problem && (
                                            <div className="flex flex-col text-sm" data-testid="setup-test-failed">
                                                <span className="text-ember">{t(`qo.apps.problem.${tried.problem}`, { app: tried.name })}</span>
                                                <span className="text-muted-foreground">{t("qo.setup.try.failedHint")}</span>
                                            </div>
                                        )}
                                    </div>
                                </>
                            )}
                        </section>
                    )}
                </div>
            </div>
            <footer className="flex items-center gap-2 border-t border-border px-6 py-3">
                <Button variant="ghost" disabled={starting} onClick={later}>
                    {t("qo.setup.later")}
                </Button>
                <span className="flex-1" />
                {step > 0 && (
                    <Button variant="outline" disabled={starting} onClick={() => setStep(step - 1)}>
                        {t("qo.setup.back")}
                    </Button>
                )}
                {step < 2 ? (
                    <Button disabled={step === 0 && !allShown} onClick={() => void next()} data-testid="setup-next">
                        {t(step === 0 && found.length === 0 ? "qo.setup.apps.withoutApps" : "qo.setup.next")}
                    </Button>
                ) : (
                    <Button disabled={starting} onClick={() => void start()} data-testid="setup-start">
                        {starting && <Loader2 className="animate-spin" />}
                        {t("qo.setup.start")}
                    </Button>
                )}
            </footer>
        </div>
    );
}
