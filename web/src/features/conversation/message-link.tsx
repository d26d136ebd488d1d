// Links inside the conversation. Web links open in the artist's browser through the native side; local
// paths are the attachments' file links (checked by the artifact gate), offering a preview when the session's
// steps built that file. Everything the page itself would navigate to is refused.
import { useQueryClient } from "@tanstack/react-query";
import { ExternalLink } from "lucide-react";
import type { ReactNode } from "react";

import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { FileLink } from "@/features/attachments/file-link";
import { queryKeys } from "@/features/api/query";
import type { SessionTimeline, TimelineItem } from "@/features/runs/types";
import { t } from "@/i18n";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { useConversation } from "./conversation-context";
import { isWebLink, localLinkPath } from "./markdown-links";
import { builtAssets, previewRevisionFor, samePath, type BuiltAsset } from "./steps";

export function WebLink({ href, children }: { href: string; children: ReactNode }) {
    return (
        <a
            href={href}
            title={href}
            rel="noreferrer noopener"
            onClick={(event) => {
                // The page never navigates itself: the address opens in the artist's browser.
                event.preventDefault();
                getClient().files.openWeb(href).catch((error: unknown) => showErrorToast(error, t));
            }}
            className="inline-flex items-baseline gap-0.5 text-primary underline underline-offset-2"
        >
            {children}
            <ExternalLink className="size-3 self-center" aria-hidden />
        </a>
    );
}

/** Shows the preview of a built file in the inspector, making the inspector visible. */
export function showFilePreview(path: string) {
    useWorkspaceStore.getState().showPreview(path);
    useUiStore.getState().setRightSidebarVisible(true);
}

// The built assets of a timeline, worked out once per item list however many links ask.
const assetsByItems = new WeakMap<readonly TimelineItem[], BuiltAsset[]>();
function assetsOf(items: readonly TimelineItem[]): BuiltAsset[] {
    let assets = assetsByItems.get(items);
    if (!assets) {
        assets = builtAssets(items);
        assetsByItems.set(items, assets);
    }
    return assets;
}

/** A file link inside the conversation. */
export function ConversationFileLink({ path, code, children }: { path: string; code?: boolean; children?: ReactNode }) {
    const { session } = useConversation();
    const queryClient = useQueryClient();
    // Asked when the link's menu opens, from the loaded timeline: a conversation draws hundreds of links, and
    // none of them asks for a timeline or watches it.
    const previewed = () => {
        const timeline = session.id === "" ? undefined : queryClient.getQueryData<SessionTimeline>(queryKeys.timeline(session.id));
        return timeline === undefined ? null : previewRevisionFor(assetsOf(timeline.items), path);
    };
    return (
        <FileLink
            target={path}
            code={code}
            onPreview={() => {
                // A link to the revision's own file previews that path; a link to its preview files, the revision.
                const revision = previewed();
                showFilePreview(revision === null || samePath(revision, path) ? path : revision);
            }}
            canPreview={() => previewed() !== null}
        >
            {children}
        </FileLink>
    );
}

/** A Markdown link: a file link, a web link, or plain text when its address was emptied. */
export function MessageLink({ href, children }: { href: string | undefined; children: ReactNode }) {
    const target = href ?? "";
    if (isWebLink(target)) return <WebLink href={target}>{children}</WebLink>;
    const path = localLinkPath(target);
    if (path !== null) return <ConversationFileLink path={path}>{children}</ConversationFileLink>;
    return <span>{children}</span>;
}
