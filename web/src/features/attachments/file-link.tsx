// A link to a file the assistant named: checked through the artifact gate, opened, shown in its folder, copied.
import { File, FileX } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { ArtifactInfo } from "@/bindings/commands";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { usePlatform, type Platform } from "@/features/platform/platform";
import { pathParts } from "@/lib/path-text";
import { cn } from "@/lib/utils";

import { useArtifactInfo } from "./attachment-actions";
import { fileNameOf, linkDisplayPath } from "./format";

export type LinkState = "missing" | "blocked" | "openable";

/** Openable also while the answer is pending; the gate decides again when the file is opened. */
export function linkState(info: ArtifactInfo | undefined): LinkState {
    if (!info) return "openable";
    if (!info.exists) return "missing";
    return info.allowed ? "openable" : "blocked";
}

export function revealKey(platform: Platform): string {
    if (platform === "windows") return "qo.links.revealExplorer";
    if (platform === "macos") return "qo.links.revealFinder";
    return "qo.links.revealFolder";
}

const TOOLTIPS: Record<LinkState, string> = { missing: "qo.links.missing", blocked: "qo.links.blocked", openable: "qo.links.open" };

/**
 * The link's text. A path keeps its file name whole: when the line is too narrow its folders give way from their
 * start ("…/Cliffs/out/" then "fog.vdb"), read left to right in either direction of the page. Any other text is
 * isolated so that a right-to-left name cannot reorder the sentence around it, and cut at its end.
 */
function LinkText({ children, code }: { children: ReactNode; code: boolean }) {
    const parts = typeof children === "string" ? pathParts(children) : null;
    const font = code && "font-mono text-[0.9em]";
    if (parts === null) return <bdi className={cn("truncate", font)}>{children}</bdi>;
    return (
        <bdi dir="ltr" data-testid="file-link-path" className={cn("flex min-w-0", font)}>
            {/* Right to left only to put the cut and its "…" at the folders' start; the folders still read left to right. */}
            <span dir="rtl" data-testid="file-link-folders" className="min-w-0 truncate">
                <bdi dir="ltr">{parts.folders}</bdi>
            </span>
            <span data-testid="file-link-name" className="max-w-full shrink-0 truncate">
                {parts.name}
            </span>
        </bdi>
    );
}

/** `children` is the link's own text (the file name when absent); `code` draws it as inline code. */
/** `canPreview`, when given, is asked each time the menu is drawn whether "Preview" belongs in it. */
export function FileLink({
    target,
    children,
    code = false,
    onPreview,
    canPreview,
}: {
    target: string;
    children?: ReactNode;
    code?: boolean;
    onPreview?: () => void;
    canPreview?: () => boolean;
}) {
    const { t } = useTranslation();
    const platform = usePlatform();
    const info = useArtifactInfo(target);
    const state = linkState(info.data);
    const path = linkDisplayPath(target);
    const [menuOpen, setMenuOpen] = useState(false);
    // The menu is made on the first context click: a conversation holds hundreds of links, and a menu for
    // each would cost every scroll that draws new messages.
    const [menuMade, setMenuMade] = useState(false);
    const run = (work: () => Promise<void>) => void work().catch((error: unknown) => showErrorToast(error, t));
    const open = () => run(() => getClient().files.open(target));
    // A file that was missing or refused may have appeared since: pointing at the link or opening it asks again.
    const recheck = () => {
        if (state !== "openable" && !info.isFetching) void info.refetch();
    };
    const openIfThere = () => {
        if (state !== "missing") return open();
        void info.refetch().then((answer) => linkState(answer.data) !== "missing" && open());
    };
    const Icon = state === "missing" ? FileX : File;
    const link = (
        <button
            type="button"
            data-testid="file-link"
            data-state={state}
            aria-disabled={state !== "openable" || undefined}
            // No tooltip while the menu is open: it would cover the menu's first items.
            title={menuOpen ? undefined : t(TOOLTIPS[state], { path })}
            className={cn(
                "inline-flex max-w-full items-baseline gap-1 text-primary underline-offset-2 hover:underline",
                state !== "openable" && "text-faint line-through",
            )}
            // The menu opens on the context click only; a plain click opens the file.
            onPointerDown={(event) => {
                if (event.button === 0) event.preventDefault();
            }}
            onPointerEnter={recheck}
            onFocus={recheck}
            onKeyDown={(event) => {
                if (event.key === "Enter" || event.key === " ") {
                    event.preventDefault();
                    openIfThere();
                }
            }}
            onClick={(event) => {
                event.preventDefault();
                openIfThere();
            }}
            onContextMenu={(event) => {
                event.preventDefault();
                recheck();
                setMenuMade(true);
                setMenuOpen(true);
            }}
        >
            <Icon aria-hidden className="size-3.5 shrink-0 self-center" />
            <LinkText code={code}>{children ?? fileNameOf(path)}</LinkText>
        </button>
    );
    if (!menuMade) return link;
    return (
        <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
            <DropdownMenuTrigger asChild>{link}</DropdownMenuTrigger>
            <DropdownMenuContent data-testid="file-link-menu" align="start">
                {onPreview && (canPreview?.() ?? true) && <DropdownMenuItem onSelect={onPreview}>{t("qo.links.preview")}</DropdownMenuItem>}
                <DropdownMenuItem disabled={state !== "openable"} onSelect={open}>
                    {t("qo.links.openLabel")}
                </DropdownMenuItem>
                <DropdownMenuItem disabled={state !== "openable"} onSelect={() => run(() => getClient().files.reveal(target))}>
                    {t(revealKey(platform))}
                </DropdownMenuItem>
                <DropdownMenuSeparator />
                <DropdownMenuItem onSelect={() => run(() => navigator.clipboard.writeText(path))}>{t("qo.links.copyPath")}</DropdownMenuItem>
            </DropdownMenuContent>
        </DropdownMenu>
    );
}
