import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { answers, type BillingSummary } from "@/features/api/schemas";
import {
    bannerButtons,
    billingRefetchInterval,
    blockReason,
    blockText,
    needsAttention,
    planStatus,
    planView,
} from "@/features/billing/billing";
import { usageRefusalCheck } from "@/features/billing/billing-queries";
import { AttentionDot, UsageMenuItem } from "@/features/billing/account-usage";
import { ContinueButton } from "@/features/billing/continue-button";
import { PlanSection, PlanSummary } from "@/features/billing/plan-section";
import { UsageBanner } from "@/features/billing/usage-banner";
import { DropdownMenu, DropdownMenuContent, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { useWorkspaceStore } from "@/stores/workspace-store";
import { i18n } from "@/i18n";

const window = (extra: Record<string, unknown> = {}) => ({ limited: true, used_percent: 10, state: "running", resets_at: null, ...extra });

/** A summary as the web API sends it, checked by the same answer check the client uses. */
function summary(raw: Record<string, unknown> = {}): BillingSummary {
    return answers.billingSummary({
        enforced: true,
        can_run: true,
        blocked_reason: null,
        plan: { key: "studio", name: "Studio", status: "active", source: "subscription", renews_at: null, cancel_at: null },
        usage: { session: window(), week: window() },
        extra_usage: { enabled: false, balance: "0.00", expires_at: null },
        starter_available: false,
        unlimited: false,
        has_subscription: true,
        ...raw,
    });
}

const en = i18n.getFixedT("en");
const t = (key: string, values?: Record<string, unknown>) => en(key, values ?? {});

describe("block reason", () => {
    it.each([
        ["enforced and refused", { can_run: false, blocked_reason: "week_limit" }, "week_limit"],
        ["allowed to run, though a reason is named", { can_run: true, blocked_reason: "week_limit" }, null],
        ["not enforced", { enforced: false, can_run: false, blocked_reason: "session_limit" }, null],
        ["a missing reason on a runnable account", { can_run: true, blocked_reason: undefined }, null],
        ["a missing reason on a refused account", { can_run: false, blocked_reason: undefined }, "unknown"],
        ["an unknown reason on a refused account", { can_run: false, blocked_reason: "space_weather" }, "unknown"],
        ["no reason at all on a refused account", { can_run: false, blocked_reason: null }, null],
    ])("%s", (_, raw, expected) => {
        expect(blockReason(summary(raw))).toBe(expected);
    });

    it("never blocks without a summary (an account without billing)", () => {
        expect(blockReason(null)).toBeNull();
        expect(blockText(null, t, "en")).toBeNull();
        expect(needsAttention(null)).toBe(false);
    });
});

describe("attention", () => {
    it.each([
        ["a weekly window at 80 %", { usage: { session: window(), week: window({ used_percent: 80 }) } }, true],
        ["a weekly window at 79 %", { usage: { session: window(), week: window({ used_percent: 79 }) } }, false],
        ["an unlimited window at 100 %", { usage: { session: window({ limited: false, used_percent: 100 }), week: window() } }, false],
        ["a block", { can_run: false, blocked_reason: "credits_exhausted" }, true],
        ["an unlimited account with a block", { unlimited: true, can_run: false, blocked_reason: "unknown" }, false],
    ])("%s", (_, raw, expected) => {
        expect(needsAttention(summary(raw))).toBe(expected);
    });
});

describe("block text", () => {
    const resetsAt = "2026-12-17T14:05:00Z";

    it("names the reset time of the window that blocks, in the interface language", () => {
        const blocked = summary({ can_run: false, blocked_reason: "session_limit", usage: { session: window({ resets_at: resetsAt }), week: window() } });
        const english = blockText(blocked, t, "en");
        expect(english).toMatch(/^You’ve used this session’s allowance\. It resets Thursday, December 17.*\d\d:\d\d.*\.$/);
        const fr = i18n.getFixedT("fr");
        const french = blockText(blocked, (k, v) => fr(k, v ?? {}), "fr");
        expect(french).toContain("jeudi 17 décembre");
    });

    it("writes Arabic reset times with Western digits", () => {
        const ar = i18n.getFixedT("ar");
        const blocked = summary({ can_run: false, blocked_reason: "week_limit", usage: { session: window(), week: window({ resets_at: resetsAt }) } });
        const text = blockText(blocked, (k, v) => ar(k, v ?? {}), "ar")!;
        expect(text).toMatch(/17/);
        expect(text).not.toMatch(/[٠-٩]/);
    });

    it.each([
        ["week_limit", "You’ve used this week’s allowance."],
        ["session_limit", "You’ve used this session’s allowance."],
        ["payment_failed", "Your last payment failed. Update your payment method to continue."],
        ["unknown", "This account can’t send requests right now."],
    ])("%s without a reset time", (reason, text) => {
        expect(blockText(summary({ can_run: false, blocked_reason: reason }), t, "en")).toBe(text);
    });
});

describe("banner buttons", () => {
    const keys = (raw: Record<string, unknown>) => bannerButtons(summary(raw)).map((b) => b.key);
    it.each([
        ["session limit, balance, extra usage off", { can_run: false, blocked_reason: "session_limit", extra_usage: { enabled: false, balance: "4.50", expires_at: null } }, ["qo.billing.useExtraUsage", "qo.billing.upgrade"]],
        ["session limit, balance, extra usage on", { can_run: false, blocked_reason: "session_limit", extra_usage: { enabled: true, balance: "4.50", expires_at: null } }, ["qo.billing.buy", "qo.billing.upgrade"]],
        ["week limit, no balance", { can_run: false, blocked_reason: "week_limit" }, ["qo.billing.buy", "qo.billing.upgrade"]],
        ["subscription required", { can_run: false, blocked_reason: "subscription_required" }, ["qo.billing.choose"]],
        ["payment failed", { can_run: false, blocked_reason: "payment_failed" }, ["qo.billing.updatePayment"]],
        ["credits exhausted", { can_run: false, blocked_reason: "credits_exhausted" }, ["qo.billing.buy"]],
        ["unknown", { can_run: false, blocked_reason: "unknown" }, ["qo.billing.openBilling"]],
        ["account blocked", { can_run: false, blocked_reason: "account_blocked" }, []],
        ["no block", {}, []],
    ])("%s", (_, raw, expected) => {
        expect(keys(raw)).toEqual(expected);
    });
});

describe("plan view and status", () => {
    it.each([
        ["admin grant until a date", { source: "admin", cancel_at: "2027-03-01T00:00:00Z" }, /^Given by Quorvel until 1 Mar 2027$|^Given by Quorvel until Mar 1, 2027$/],
        ["admin grant", { source: "admin" }, /^Given by Quorvel$/],
        ["past due", { status: "past_due", renews_at: "2027-01-01T00:00:00Z" }, /^Payment failed$/],
        ["canceled", { status: "canceled", cancel_at: "2027-01-01T00:00:00Z" }, /^Canceled$/],
        ["ending", { cancel_at: "2027-01-05T12:00:00Z", renews_at: "2027-01-01T00:00:00Z" }, /^Ends on /],
        ["renewing", { renews_at: "2027-01-01T12:00:00Z" }, /^Renews on /],
        ["active", {}, /^Active$/],
    ])("%s", (_, plan, expected) => {
        const s = summary({ plan: { key: "k", name: "Studio", status: "active", source: "subscription", renews_at: null, cancel_at: null, ...plan } });
        expect(planStatus(s, t, "en").text).toMatch(expected);
    });

    it("offers portal, balance and switch by the account's kind", () => {
        expect(planView(summary({ unlimited: true, has_subscription: false }))).toEqual({ portal: false, balanceRow: false, extraUsageSwitch: false });
        expect(planView(summary({ plan: { key: "k", name: "S", status: "canceled", source: "subscription", renews_at: null, cancel_at: null } }))).toEqual({
            portal: true,
            balanceRow: true,
            extraUsageSwitch: false,
        });
        expect(planView(summary({ plan: null, has_subscription: false }))).toEqual({ portal: true, balanceRow: true, extraUsageSwitch: false });
    });

    it("refetches every minute only while a run is active or a block shows", () => {
        expect(billingRefetchInterval(summary(), false)).toBe(false);
        expect(billingRefetchInterval(summary(), true)).toBe(60_000);
        expect(billingRefetchInterval(summary({ can_run: false, blocked_reason: "week_limit" }), false)).toBe(60_000);
        expect(billingRefetchInterval(undefined, false)).toBe(false);
    });
});

describe("usage refusal check", () => {
    it.each([
        ["a fresh summary without a block warns", async () => summary(), 1],
        ["a fresh summary with a block leaves it to the banner", async () => summary({ can_run: false, blocked_reason: "week_limit" }), 0],
        ["a failing fetch counts as no summary and warns", async () => Promise.reject(new Error("offline")), 1],
        ["an account without billing warns", async () => null, 1],
    ])("%s", async (_, answer, warnings) => {
        const queryClient = new QueryClient();
        queryClient.setQueryData(queryKeys.billing, summary({ can_run: false, blocked_reason: "session_limit" }));
        const warn = vi.fn();
        await usageRefusalCheck(queryClient, warn, () => ({ billingSummary: answer as () => Promise<BillingSummary | null> }));
        expect(warn).toHaveBeenCalledTimes(warnings);
    });
});

describe("plan section", () => {
    beforeEach(async () => {
        configureClient(() => ({}) as never);
        await i18n.changeLanguage("en");
    });
    afterEach(cleanup);

    function show(s: BillingSummary) {
        const queryClient = new QueryClient();
        render(
            createElement(QueryClientProvider, { client: queryClient }, createElement(I18nextProvider, { i18n }, createElement(PlanSummary, { summary: s }))),
        );
    }

    it("shows an unlimited account with a zero balance as one usage row and no balance row", () => {
        show(summary({ unlimited: true, has_subscription: false }));
        expect(screen.getByTestId("usage-unlimited").textContent).toContain("Unlimited");
        expect(screen.queryByTestId("balance-row")).toBeNull();
        expect(screen.queryByTestId("usage-session")).toBeNull();
    });

    it("keeps the balance row with its hint and hides the switch for a canceled plan", () => {
        show(summary({ plan: { key: "k", name: "Studio", status: "canceled", source: "subscription", renews_at: null, cancel_at: null }, extra_usage: { enabled: false, balance: "12.5", expires_at: null } }));
        const balance = screen.getByTestId("balance-row");
        expect(balance.textContent).toContain("Without a plan, requests use this balance.");
        expect(screen.getByTestId("balance").textContent).toBe("€12.50");
        expect(screen.queryByRole("switch")).toBeNull();
    });

    it("shows a limited window's bar, percent and reset description", () => {
        show(summary({ usage: { session: window({ used_percent: 85, state: "idle" }), week: window({ limited: false }) } }));
        expect(screen.getByTestId("usage-session").textContent).toContain("85%");
        expect(screen.getByTestId("usage-session").textContent).toContain("Starts with your next request");
        expect(screen.getByTestId("usage-week").textContent).toContain("No weekly limit");
        expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("false");
    });
});

describe("after a failed refetch with an older summary cached", () => {
    beforeEach(async () => {
        await i18n.changeLanguage("en");
        useWorkspaceStore.setState({ account: { id: "a", email: "a@b.c", role: "member" } as never, runningSessions: {} });
    });
    afterEach(() => {
        cleanup();
        useWorkspaceStore.setState({ account: null });
    });

    function Screens() {
        return createElement(
            "div",
            null,
            createElement(AttentionDot),
            createElement(UsageBanner),
            createElement(PlanSection),
            createElement(ContinueButton, { sending: false, send: () => {} }),
            createElement(DropdownMenu, { open: true }, createElement(DropdownMenuTrigger, null, "menu"), createElement(DropdownMenuContent, null, createElement(UsageMenuItem))),
        );
    }

    it("hides the dot, the menu item and the banner while the plan section offers its retry", async () => {
        const fetches = vi.fn<() => Promise<BillingSummary | null>>().mockRejectedValue(new Error("offline"));
        configureClient(() => ({ billingSummary: fetches }) as never);
        const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        // Blocked at 100 % of the week: the dot, the menu item, the banner and a disabled Continue while it is fresh.
        queryClient.setQueryData(queryKeys.billing, summary({ can_run: false, blocked_reason: "week_limit", usage: { session: window(), week: window({ used_percent: 100 }) } }));
        render(createElement(QueryClientProvider, { client: queryClient }, createElement(I18nextProvider, { i18n }, createElement(Screens))));
        expect(screen.getByTestId("usage-attention")).toBeTruthy();
        expect(screen.getByTestId("usage-menu-item")).toBeTruthy();
        expect(screen.getByTestId("usage-banner").textContent).toContain("You’ve used this week’s allowance.");
        expect(screen.queryByTestId("billing-retry")).toBeNull();
        expect((screen.getByTestId("billing-continue") as HTMLButtonElement).disabled).toBe(true);

        await act(() => queryClient.refetchQueries({ queryKey: queryKeys.billing }));
        expect(fetches).toHaveBeenCalled();
        expect(screen.getByTestId("billing-retry")).toBeTruthy();
        expect(screen.queryByTestId("usage-attention")).toBeNull();
        expect(screen.queryByTestId("usage-menu-item")).toBeNull();
        expect(screen.queryByTestId("usage-banner")).toBeNull();
        // A summary that failed to load blocks nothing (docs/web.md, "Usage blocks").
        expect((screen.getByTestId("billing-continue") as HTMLButtonElement).disabled).toBe(false);
    });
});
