// The confirmation before a session is deleted for good.
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import type { Session } from "@/features/api/schemas";

import { useDeleteSession } from "./session-queries";

export function DeleteSessionDialog({ session, onClose }: { session: Session | null; onClose(): void }) {
    const { t } = useTranslation();
    const remove = useDeleteSession();
    const pending = remove.isPending;
    return (
        <Dialog
            open={session !== null}
            onOpenChange={(open) => {
                if (!open && !pending) onClose();
            }}
        >
            {session && (
                <DialogContent data-testid="delete-session-dialog" showClose={!pending}>
                    <DialogHeader>
                        <DialogTitle>{t("qo.sidebar.deleteTitle", { title: session.title })}</DialogTitle>
                        <DialogDescription>{t("qo.sidebar.deleteBody")}</DialogDescription>
                    </DialogHeader>
                    <div className="flex justify-end gap-2">
                        <Button variant="outline" disabled={pending} onClick={onClose}>
                            {t("qo.common.cancel")}
                        </Button>
                        <Button
                            variant="destructive"
                            data-testid="confirm-delete"
                            disabled={pending}
                            // The dialog closes once the deletion settles, whichever way it went.
                            onClick={() => remove.mutate(session.id, { onSettled: onClose })}
                        >
                            {t("qo.sidebar.deleteConfirm")}
                        </Button>
                    </div>
                </DialogContent>
            )}
        </Dialog>
    );
}
