// The client's groups for applications, attachments, files and updates, over the native commands.
import type {
    AppCheck,
    AppsReport,
    AppTestResult,
    ArtifactInfo,
    AttachmentImport,
    AttachmentPrepared,
    LocalAttachment,
    QuorvelError,
    Result,
    UpdatePhase,
    UpdaterInfo,
} from "@/bindings/commands";
import { Channel } from "@/bindings/shell";

import { base64ToBytes, bytesToBase64 } from "./base64";
import { subscription, unwrap, type Commands, type ListenFn } from "./native-calls";
import { answers, type AppStatus } from "./schemas";

export const FILES_DROPPED_EVENT = "quorvel://files-dropped";
export const FILES_DRAGGING_EVENT = "quorvel://files-dragging";
export const CLIPBOARD_OFFERS_EVENT = "quorvel://clipboard-offers";
export const UPDATE_EVENT = "quorvel://update";
export const THUMBNAIL_PREFIX = "data:image/jpeg;base64,";

export type HelperInfo = {
    version: string | null;
    commit: string | null;
    catalog_digest: string | null;
    commands: string[] | null;
};

export type PasteKind = "files" | "image" | "none";
export type ClipboardPasteResult = { kind: PasteKind; attachments: LocalAttachment[]; failures: string[] };
export type FilesDropped = { drop_id: string; names: string[] };

export type AppsGroup = {
    list(): Promise<AppsReport>;
    locate(id: string): Promise<AppCheck | null>;
    choose(id: string, executable: string | null): Promise<void>;
    setEnabled(id: string, enabled: boolean): Promise<void>;
    test(id: string, onStage: (stage: string) => void): Promise<AppTestResult>;
    cancelTest(id: string): Promise<void>;
    icon(location: string): Promise<string | null>;
    reveal(location: string): Promise<void>;
    helper(): Promise<HelperInfo>;
    openLogFolder(): Promise<void>;
};

export type AttachmentsGroup = {
    available: boolean;
    /** `title` names the native dialog in the interface language. */
    pick(workspaceId: string, sessionId: string, title: string): Promise<AttachmentImport>;
    importDrop(dropId: string, workspaceId: string, sessionId: string): Promise<AttachmentImport>;
    pasteClipboard(workspaceId: string, sessionId: string): Promise<ClipboardPasteResult>;
    importBytes(workspaceId: string, sessionId: string, name: string, bytes: Uint8Array | ArrayBuffer): Promise<LocalAttachment>;
    list(workspaceId: string, sessionId: string): Promise<LocalAttachment[]>;
    remove(workspaceId: string, attachmentId: string): Promise<void>;
    open(workspaceId: string, attachmentId: string): Promise<void>;
    prepare(workspaceId: string, attachmentId: string): Promise<AttachmentPrepared>;
    /** The thumbnail as a `data:` address. */
    thumbnail(workspaceId: string, attachmentId: string): Promise<string>;
    cancel(attachmentId: string): Promise<void>;
    onDropped(callback: (drop: FilesDropped) => void): () => void;
    /** Called with the number of files over the window, 0 when they leave or land. */
    onDragging(callback: (count: number) => void): () => void;
    /** Called with the clipboard's target names (null while unknown): at once, and whenever it gets a new owner. */
    onClipboardOffers(callback: (offers: readonly string[] | null) => void): () => void;
};

export type FilesGroup = {
    info(target: string): Promise<ArtifactInfo>;
    open(target: string): Promise<void>;
    reveal(target: string): Promise<void>;
    read(target: string): Promise<Uint8Array>;
    openWeb(url: string): Promise<void>;
};

export type UpdatesGroup = {
    info(): Promise<UpdaterInfo>;
    status(): Promise<AppStatus>;
    phase(): Promise<UpdatePhase>;
    download(): Promise<void>;
    install(): Promise<void>;
    onPhase(callback: (phase: UpdatePhase) => void): () => void;
    quit(): Promise<void>;
};

export type ClientGroups = { apps: AppsGroup; attachments: AttachmentsGroup; files: FilesGroup; updates: UpdatesGroup };

export type ChannelFactory = <T>(onMessage: (message: T) => void) => Channel<T>;

const newChannel: ChannelFactory = (onMessage) => new Channel(onMessage);

function pasteKind(kind: unknown): PasteKind {
    return kind === "files" || kind === "image" ? kind : "none";
}

/** Reads a preview file: its bytes, or its base64 text. */
export type PreviewReader = (target: string) => Promise<Result<Uint8Array | string, QuorvelError>>;

export function createLiveGroups(
    commands: Commands,
    listenTo: ListenFn,
    makeChannel: ChannelFactory = newChannel,
    readPreview: PreviewReader = (target) => commands.artifactRead(target),
): ClientGroups {
    const done = async (answer: Promise<unknown>) => {
        await answer;
    };
    return {
        apps: {
            list: () => unwrap(commands.appsList()),
            locate: (id) => unwrap(commands.appsLocate(id)),
            choose: (id, executable) => done(unwrap(commands.appsChoose(id, executable))),
            setEnabled: (id, enabled) => done(unwrap(commands.appsSetEnabled(id, enabled))),
            test: (id, onStage) => unwrap(commands.appsTest(id, makeChannel<string>((stage) => onStage(stage)))),
            cancelTest: (id) => commands.appsTestCancel(id),
            icon: (location) => unwrap(commands.appIcon(location)),
            reveal: (location) => done(unwrap(commands.appReveal(location))),
            helper: async () => {
                const build = await unwrap(commands.appsHelperBuild());
                return {
                    version: build.version ?? null,
                    commit: build.commit ?? null,
                    catalog_digest: build.catalog_digest ?? null,
                    commands: build.commands ?? null,
                };
            },
            openLogFolder: () => done(unwrap(commands.appsOpenLogFolder())),
        },
        attachments: {
            available: true,
            pick: (workspaceId, sessionId, title) => unwrap(commands.attachmentPick(workspaceId, sessionId, title)),
            importDrop: (dropId, workspaceId, sessionId) => unwrap(commands.attachmentImportDrop(dropId, workspaceId, sessionId)),
            pasteClipboard: async (workspaceId, sessionId) => {
                const paste = await unwrap(commands.attachmentPasteClipboard(workspaceId, sessionId));
                return { kind: pasteKind(paste.kind), attachments: paste.attachments, failures: paste.failures };
            },
            importBytes: (workspaceId, sessionId, name, bytes) =>
                unwrap(commands.attachmentImportBytes(workspaceId, sessionId, name, bytesToBase64(bytes))),
            list: (workspaceId, sessionId) => unwrap(commands.attachmentList(workspaceId, sessionId)),
            remove: (workspaceId, id) => done(unwrap(commands.attachmentRemove(workspaceId, id))),
            open: (workspaceId, id) => done(unwrap(commands.attachmentOpen(workspaceId, id))),
            prepare: (workspaceId, id) => unwrap(commands.attachmentPrepare(workspaceId, id)),
            thumbnail: async (workspaceId, id) => THUMBNAIL_PREFIX + (await unwrap(commands.attachmentThumbnail(workspaceId, id))),
            cancel: (id) => commands.attachmentCancel(id),
            onDropped: (callback) =>
                subscription(listenTo<FilesDropped>(FILES_DROPPED_EVENT, (event) => callback(event.payload))),
            onDragging: (callback) =>
                subscription(listenTo<number>(FILES_DRAGGING_EVENT, (event) => callback(event.payload))),
            onClipboardOffers: (callback) =>
                subscription(
                    listenTo<{ offers?: unknown }>(CLIPBOARD_OFFERS_EVENT, (event) => {
                        const offers = event.payload?.offers;
                        callback(Array.isArray(offers) && offers.every((o) => typeof o === "string") ? offers : null);
                    }),
                ),
        },
        files: {
            info: (target) => unwrap(commands.artifactInfo(target)),
            open: (target) => done(unwrap(commands.artifactOpen(target))),
            reveal: (target) => done(unwrap(commands.artifactReveal(target))),
            read: async (target) => {
                const data = await unwrap(readPreview(target));
                return typeof data === "string" ? base64ToBytes(data) : data;
            },
            openWeb: (url) => done(unwrap(commands.linkOpenWeb(url))),
        },
        updates: {
            info: () => commands.updateInfo(),
            status: async () => answers.appStatus(await unwrap(commands.updateStatus())),
            phase: () => commands.updateSnapshot(),
            download: () => done(unwrap(commands.updateDownload())),
            install: () => done(unwrap(commands.updateInstall())),
            onPhase: (callback) => subscription(listenTo<UpdatePhase>(UPDATE_EVENT, (event) => callback(event.payload))),
            quit: () => commands.appQuit(),
        },
    };
}
