// The usage rules: when the account is blocked, when its usage needs attention, and the texts and buttons
// that explain it. Pure: a summary and the interface language in, values and message keys out.
import type { BillingSummary } from "@/features/api/schemas";
import { intlLocale } from "@/lib/intl-locale";

export type Translate = (key: string, values?: Record<string, unknown>) => string;
export type BlockReason = NonNullable<BillingSummary["blockedReason"]>;
export type UsageWindowName = "session" | "week";

export const ATTENTION_PERCENT = 80;
export const BILLING_REFRESH_MS = 60_000;
export const BILLING_STALE_MS = 30_000;

/**
 * Why requests are refused: the server's reason, but only while it enforces usage and says the account
 * cannot run. A missing or unknown reason reads as "unknown"; on its own it never blocks an account.
 */
export function blockReason(summary: BillingSummary | null | undefined): BlockReason | null {
    if (!summary || !summary.enforced || summary.canRun) return null;
    return summary.blockedReason ?? null;
}

export function hasBalance(summary: BillingSummary): boolean {
    const value = Number(summary.extraUsage.balance);
    return Number.isFinite(value) && value > 0;
}

export function needsAttention(summary: BillingSummary | null | undefined): boolean {
    if (!summary || summary.unlimited) return false;
    if (blockReason(summary) !== null) return true;
    return [summary.usage.session, summary.usage.week].some((w) => w.limited && w.usedPercent >= ATTENTION_PERCENT);
}

/** A reset time: weekday, day, month and two-digit hour and minute, in the interface language. */
export function formatResetTime(iso: string, language: string): string | null {
    const at = new Date(iso);
    if (Number.isNaN(at.getTime())) return null;
    return new Intl.DateTimeFormat(intlLocale(language), {
        weekday: "long",
        day: "numeric",
        month: "long",
        hour: "2-digit",
        minute: "2-digit",
    }).format(at);
}

/** A plan date: day, short month and year. */
export function formatPlanDate(iso: string, language: string): string {
    const at = new Date(iso);
    if (Number.isNaN(at.getTime())) return iso;
    return new Intl.DateTimeFormat(intlLocale(language), { day: "numeric", month: "short", year: "numeric" }).format(at);
}

export function formatEuros(balance: string, language: string): string {
    const value = Number(balance);
    return new Intl.NumberFormat(intlLocale(language), { style: "currency", currency: "EUR" }).format(Number.isFinite(value) ? value : 0);
}

const LIMIT_WINDOWS: Partial<Record<BlockReason, UsageWindowName>> = { session_limit: "session", week_limit: "week" };

/** The sentence that explains a block (banner and composer), or null when nothing blocks. */
export function blockText(summary: BillingSummary | null | undefined, t: Translate, language: string): string | null {
    const reason = blockReason(summary);
    if (reason === null || !summary) return null;
    const window = LIMIT_WINDOWS[reason];
    if (window) {
        const resetsAt = summary.usage[window].resetsAt;
        const time = resetsAt ? formatResetTime(resetsAt, language) : null;
        if (time) return t(`qo.billing.blocked.${reason}_until`, { time });
    }
    return t(`qo.billing.blocked.${reason}`);
}

export type PlanView = {
    portal: boolean;
    balanceRow: boolean;
    extraUsageSwitch: boolean;
};

export function planView(summary: BillingSummary): PlanView {
    return {
        portal: summary.hasSubscription || !summary.unlimited,
        balanceRow: !summary.unlimited || hasBalance(summary),
        extraUsageSwitch: !summary.unlimited && summary.plan !== null && summary.plan.status !== "canceled",
    };
}

/** The plan's status line, first rule that applies. */
export function planStatus(summary: BillingSummary, t: Translate, language: string): { text: string; warning: boolean } {
    const plan = summary.plan;
    if (!plan) return { text: t("qo.billing.status.active"), warning: false };
    const date = (iso: string) => formatPlanDate(iso, language);
    if (plan.source === "admin") {
        return { text: plan.cancelAt ? t("qo.billing.givenUntil", { date: date(plan.cancelAt) }) : t("qo.billing.given"), warning: false };
    }
    if (plan.status === "past_due") return { text: t("qo.billing.status.past_due"), warning: true };
    if (plan.status === "canceled") return { text: t("qo.billing.status.canceled"), warning: false };
    if (plan.cancelAt) return { text: t("qo.billing.endsOn", { date: date(plan.cancelAt) }), warning: false };
    if (plan.renewsAt) return { text: t("qo.billing.renewsOn", { date: date(plan.renewsAt) }), warning: false };
    return { text: t("qo.billing.status.active"), warning: false };
}

/** The description under a limited usage window's bar, or null. */
export function windowDescription(window: BillingSummary["usage"]["session"], t: Translate, language: string): string | null {
    if (window.state === "idle") return t("qo.billing.startsNext");
    if (window.state === "elapsed") return t("qo.billing.resetsNext");
    const time = window.resetsAt ? formatResetTime(window.resetsAt, language) : null;
    return time ? t("qo.billing.resetsAt", { time }) : null;
}

export type BannerButton = { key: string; action: "extra-usage" | "portal" };

/** The banner's buttons, in order. */
export function bannerButtons(summary: BillingSummary): BannerButton[] {
    const reason = blockReason(summary);
    if (reason === null) return [];
    const buttons: BannerButton[] = [];
    if (reason === "session_limit" || reason === "week_limit") {
        if (hasBalance(summary) && !summary.extraUsage.enabled) buttons.push({ key: "qo.billing.useExtraUsage", action: "extra-usage" });
        else buttons.push({ key: "qo.billing.buy", action: "portal" });
        buttons.push({ key: "qo.billing.upgrade", action: "portal" });
    }
    const byReason: Partial<Record<BlockReason, string>> = {
        subscription_required: "qo.billing.choose",
        payment_failed: "qo.billing.updatePayment",
        credits_exhausted: "qo.billing.buy",
        unknown: "qo.billing.openBilling",
    };
    const last = byReason[reason];
    if (last) buttons.push({ key: last, action: "portal" });
    return buttons;
}

/** How often the summary is refetched: every minute while a run is active or a block shows, else never by timer. */
export function billingRefetchInterval(summary: BillingSummary | null | undefined, runActive: boolean): number | false {
    return runActive || blockReason(summary) !== null ? BILLING_REFRESH_MS : false;
}
