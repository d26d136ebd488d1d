// The account button at the foot of the session sidebar: who is signed in, settings and sign-out.
import { LogOut, Settings } from "lucide-react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import {
    DropdownMenu,
    DropdownMenuContent,
    DropdownMenuItem,
    DropdownMenuLabel,
    DropdownMenuSeparator,
    DropdownMenuShortcut,
    DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { displayNameOf } from "@/features/api/schemas";
import { AttentionDot, UsageMenuItem } from "@/features/billing/account-usage";
import { useSignOut } from "@/features/auth/use-session-restore";
import { paletteContext } from "@/features/palette/context";
import { registry } from "@/features/palette/registry";
import { useWorkspaceStore } from "@/stores/workspace-store";

/** The badge's letter: the display name's first character (a whole code point), in upper case. */
export function badgeLetter(displayName: string): string {
    const first = [...displayName][0] ?? "";
    return first.toLocaleUpperCase();
}

export function AccountMenu() {
    const { t } = useTranslation();
    const account = useWorkspaceStore((state) => state.account);
    const signOut = useSignOut();
    if (account === null) return null;
    const displayName = displayNameOf(account.email);

    const openSettings = async () => {
        const result = await registry.run("open-preferences", paletteContext());
        if (!result.success) toast.error(result.error);
    };

    return (
        <DropdownMenu>
            <DropdownMenuTrigger
                data-testid="account-menu"
                className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-start outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-primary/50 data-[state=open]:bg-accent"
            >
                <span
                    aria-hidden
                    className="flex size-7 shrink-0 items-center justify-center rounded-full bg-brand text-xs font-semibold text-brand-foreground"
                >
                    {badgeLetter(displayName)}
                </span>
                <span className="flex min-w-0 flex-1 flex-col">
                    <span className="flex min-w-0 items-center gap-1.5">
                        <bdi className="truncate text-sm font-medium">{displayName}</bdi>
                        <AttentionDot />
                    </span>
                    <bdi dir="ltr" className="truncate text-start text-xs text-muted-foreground">
                        {account.email}
                    </bdi>
                </span>
            </DropdownMenuTrigger>
            <DropdownMenuContent side="top" align="start" className="w-(--radix-dropdown-menu-trigger-width)">
                <DropdownMenuLabel>
                    <bdi dir="ltr">{account.email}</bdi>
                </DropdownMenuLabel>
                <UsageMenuItem />
                <DropdownMenuItem onSelect={() => void openSettings()}>
                    <Settings />
                    {t("qo.sidebar.settings")}
                    <DropdownMenuShortcut>Ctrl+,</DropdownMenuShortcut>
                </DropdownMenuItem>
                <DropdownMenuSeparator />
                <DropdownMenuItem data-testid="sign-out" disabled={signOut.isPending} onSelect={() => signOut.mutate()}>
                    <LogOut />
                    {t("qo.sidebar.signOut")}
                </DropdownMenuItem>
            </DropdownMenuContent>
        </DropdownMenu>
    );
}
