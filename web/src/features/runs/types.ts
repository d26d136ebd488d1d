// The session timeline and the actions a run's events become.
import type { MessageAttachment, RunOutcome, RunStatus } from "@/features/api/schemas";

export const APPLICATIONS = ["houdini", "maya", "blender", "nuke", "unreal", "vfx"] as const;
export type Application = (typeof APPLICATIONS)[number];

export const TOOL_STATUSES = [
    "queued",
    "running",
    "awaiting_approval",
    "succeeded",
    "failed",
    "denied",
    "cancelled",
    "uncertain",
] as const;
export type ToolStatus = (typeof TOOL_STATUSES)[number];
export const ACTIVE_TOOL_STATUSES: readonly ToolStatus[] = ["queued", "running", "awaiting_approval"];

export const TASK_STATUSES = ["pending", "in_progress", "completed", "failed", "blocked", "cancelled"] as const;
export type TaskStatus = (typeof TASK_STATUSES)[number];

export const ASSET_KINDS = ["model", "material", "hdri"] as const;
export type AssetKind = (typeof ASSET_KINDS)[number];
export const ASSET_ORIGINS = ["artist", "scan", "procedural", "ai_assisted"] as const;
export type AssetOrigin = (typeof ASSET_ORIGINS)[number];

export const VERDICTS = ["acceptable", "needs_revision", "insufficient_evidence"] as const;
export type Verdict = (typeof VERDICTS)[number];
export const SEVERITIES = ["info", "minor", "major"] as const;
export type Severity = (typeof SEVERITIES)[number];
export const CONFIDENCES = ["low", "medium", "high"] as const;
export type Confidence = (typeof CONFIDENCES)[number];

/** Outcomes that leave an outcome item in the timeline; the others add nothing. */
export const SHOWN_OUTCOMES = ["partial", "blocked", "budget_exhausted", "usage_limit"] as const;
export type ShownOutcome = (typeof SHOWN_OUTCOMES)[number];

export type StreamState = "live" | "reconnecting" | "offline";
export type LibraryDecision = "search" | "build";
export type QuestionStatus = "waiting" | LibraryDecision | "ended";
export type NoticeTone = "info" | "warning" | "error";

export type LibraryAsset = {
    id: string;
    provider: string;
    providerName: string;
    name: string;
    kind: AssetKind;
    licence: string;
    origin: AssetOrigin | null;
    sourceUrl: string | null;
    author: string | null;
    polygons: number | null;
    downloadBytes: number | null;
    sizeM: [number, number, number] | null;
    hasPreview: boolean;
};

export type Receipt = {
    seconds: number | null;
    jobId: string | null;
    nativeRunId: string | null;
    nativeStatus: string | null;
    ref: string | null;
    verification: string | null;
    errorCode: string | null;
};

export type VisualReview = {
    status: string | null;
    verdict: string | null;
    score: number | null;
    issues: string[];
    reason: string | null;
};

export type Deliverable = {
    nativeProject: string | null;
    execution: string | null;
    technicalAcceptance: string | null;
    verified: number;
    failed: string[];
    unverified: string[];
    warnings: string[];
    visualReview: VisualReview;
    previewSheet: string | null;
    previewModel: string | null;
    previewViews: Record<string, string>;
    application: string | null;
    source: string | null;
    artistReview: string;
};

export type StoredResult = { ref: string; sha256: string | null; bytes: number | null };
export type PlanTask = { id: string; title: string; status: TaskStatus; result: string | null };
export type Usage = { modelCalls: number; inputTokens: number; outputTokens: number; toolCalls: number };
export type JsonLike = null | boolean | number | string | JsonLike[] | { [key: string]: JsonLike };

export type UserItem = {
    kind: "user";
    id: string;
    runId: string;
    text: string;
    createdAt: string;
    attachments?: MessageAttachment[];
};

export type AssistantItem = { kind: "assistant"; id: string; runId: string; text: string; createdAt: string; streaming: boolean };

export type ToolItem = {
    kind: "tool";
    id: string;
    runId: string;
    operation: string;
    application: Application | null;
    arguments: Record<string, JsonLike>;
    mutatesScene: boolean | null;
    status: ToolStatus;
    progress: number;
    message: string | null;
    summary: string | null;
    errorCode: string | null;
    output: JsonLike;
    storedResult: StoredResult | null;
    receipt: Receipt | null;
    deliverable: Deliverable | null;
    timeoutSeconds: number | null;
    createdAt: string;
    finishedAt: string | null;
};

export type NoticeItem = { kind: "notice"; id: string; runId: string | null; tone: NoticeTone; text: string; createdAt: string };
export type PlanItem = { kind: "plan"; id: string; runId: string; tasks: PlanTask[]; createdAt: string };

export type OutcomeItem = {
    kind: "outcome";
    id: string;
    runId: string;
    outcome: ShownOutcome;
    reason: string | null;
    resetsAt?: string;
    unfinished: PlanTask[];
    createdAt: string;
};

export type AssetQuestionItem = {
    kind: "asset_question";
    id: string;
    runId: string;
    requestId: string;
    query: string;
    assetKind: AssetKind;
    providers: string[];
    status: QuestionStatus;
    createdAt: string;
};

export type AssetUse = { asset: LibraryAsset; application: string | null; directory: string | null };

export type LibraryAssetsItem = {
    kind: "library_assets";
    id: string;
    runId: string;
    query: string;
    chosen: string | null;
    candidates: LibraryAsset[];
    used: AssetUse | null;
    createdAt: string;
};

export type Finding = { aspect: string; observation: string; evidence: string; severity: Severity; suggestion: string };
export type InspectionSource = {
    item: string;
    name: string | null;
    ordinal: number | null;
    attachmentId: string | null;
    path: string | null;
};

export type InspectionItem = {
    kind: "inspection";
    id: string;
    runId: string;
    verdict: Verdict;
    summary: string;
    findings: Finding[];
    differences: string[];
    notObservable: string[];
    confidence: Confidence;
    model: string | null;
    task: string;
    sources: InspectionSource[];
    createdAt: string;
};

export type TimelineItem =
    | UserItem
    | AssistantItem
    | ToolItem
    | NoticeItem
    | PlanItem
    | OutcomeItem
    | AssetQuestionItem
    | LibraryAssetsItem
    | InspectionItem;

export type SessionTimeline = {
    sessionId: string;
    activeRunId: string | null;
    runState: RunStatus | null;
    items: TimelineItem[];
    /** Per run id, the highest event id applied; a missing entry counts as 0. */
    cursors: Record<string, number>;
    usage: Usage | null;
    stream: StreamState | null;
};

export type ToolOutcome =
    | { ok: false; code: string; message: string }
    | { ok: true; summary: string | null; output: JsonLike; storedResult: StoredResult | null };

/** Fields every action carries: its run, its time, and the event id of the frame it came from, if any. */
type Base = { runId: string; at: string; eventId?: number };

export type RunAction =
    | (Base & { type: "run.started"; userText?: string; attachments?: MessageAttachment[] })
    | (Base & { type: "inspection"; item: InspectionItem })
    | (Base & { type: "message.delta"; delta: string })
    | (Base & { type: "message.final"; text: string })
    | (Base & { type: "tool.requested"; item: ToolItem })
    | (Base & { type: "tool.progress"; requestId: string; fraction: number; message: string; phase: "running" | "awaiting_approval" })
    | (Base & { type: "tool.approved"; requestId: string })
    | (Base & { type: "tool.result"; requestId: string; outcome: ToolOutcome })
    | (Base & { type: "tool.deliverable"; requestId: string; deliverable: Deliverable })
    | (Base & { type: "tool.receipt"; requestId: string; receipt: Receipt })
    | (Base & { type: "notice"; tone: NoticeTone; text: string })
    | (Base & { type: "plan"; tasks: PlanTask[] })
    | (Base & { type: "run.outcome"; outcome: RunOutcome; reason: string | null; resetsAt?: string; unfinished: PlanTask[] })
    | (Base & { type: "assets.question"; requestId: string; query: string; assetKind: AssetKind; providers: string[] })
    | (Base & { type: "assets.answered"; requestId: string; decision: LibraryDecision | "ended" })
    | (Base & { type: "assets.candidates"; query: string; candidates: LibraryAsset[]; chosen: string | null })
    | (Base & { type: "assets.used"; asset: LibraryAsset; application: string | null; directory: string | null })
    | (Base & { type: "run.usage"; usage: Usage })
    | (Base & { type: "run.error"; message: string })
    | (Base & { type: "run.finished"; status: RunStatus })
    | (Base & { type: "stream.state"; state: StreamState });

export type RunActionType = RunAction["type"];

/** Renders a message key in the interface's current language. */
export type Translate = (key: string) => string;

export type TimelineListener = (sessionId: string, action: RunAction, timeline: SessionTimeline) => void;
