// What the composer shows while a required update waits for the current run to end.
import { useTranslation } from "react-i18next";

import type { UpdateView } from "./update-view";
import { useUpdateView } from "./use-update-view";

/** The composer's refusal while an update is required, as a message key; null when sending may go on. */
export function updateSendBlockKey(view: Pick<UpdateView, "required">): string | null {
    return view.required ? "qo.updates.sendBlocked" : null;
}

/** The notice above the composer while a required update waits for the run. */
export function UpdateWaitingNotice() {
    const { t } = useTranslation();
    const view = useUpdateView();
    if (!view.waitingForRun) return null;
    return (
        <p role="status" data-testid="update-waiting" className="px-3 py-1.5 text-sm text-muted-foreground">
            {t("qo.updates.waiting")}
        </p>
    );
}
