import { useQuery } from "@tanstack/react-query";
import { LogOut } from "lucide-react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { useSignOut } from "@/features/auth/use-session-restore";
import { PlanSection } from "@/features/billing/plan-section";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { SettingRow, SettingSection } from "./setting-row";

export function AccountPane() {
    const { t } = useTranslation();
    const account = useWorkspaceStore((state) => state.account);
    const connection = useQuery({ queryKey: queryKeys.connection, queryFn: () => getClient().connection(), staleTime: Infinity });
    const signOut = useSignOut();
    return (
        <div className="flex flex-col gap-5" data-testid="pane-account">
            <PlanSection />
            <SettingSection title={t("preferences.account")}>
                <SettingRow label={t("preferences.account.email")}>
                    <span data-testid="account-email" dir="ltr" className="select-text text-sm">
                        {account?.email ?? "—"}
                    </span>
                </SettingRow>
                <SettingRow label={t("preferences.account.server")}>
                    <span data-testid="account-server" dir="ltr" className="select-text font-mono text-xs">
                        {connection.data?.apiUrl ?? "…"}
                    </span>
                </SettingRow>
                <SettingRow label={t("qo.sidebar.signOut")} description={t("preferences.account.signOutDescription")}>
                    <Button
                        size="sm"
                        variant="outline"
                        data-testid="settings-sign-out"
                        disabled={account === null || signOut.isPending}
                        onClick={() =>
                            signOut.mutate(undefined, { onSuccess: () => useUiStore.getState().setPreferencesOpen(false) })
                        }
                    >
                        <LogOut className="rtl:-scale-x-100" />
                        {t("qo.sidebar.signOut")}
                    </Button>
                </SettingRow>
            </SettingSection>
        </div>
    );
}
