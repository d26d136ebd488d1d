// "Continue" in the box of a run stopped at a usage limit: sends the continue message as the composer
// would (its model and thinking choice, no attachments), through the same sending rules.
import { useIsMutating } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import { ContinueButton } from "@/features/billing/continue-button";
import { sendMessageKey, useSendMessage } from "@/features/sessions/composer";
import { sendingDecision } from "@/features/sessions/sending-rules";
import { useUpdateView } from "@/features/updates/use-update-view";

import { useConversation } from "./conversation-context";

export function ContinueRun() {
    const { t } = useTranslation();
    const { session, activeRunId } = useConversation();
    const send = useSendMessage(session);
    const sending = useIsMutating({ mutationKey: sendMessageKey(session.id) }) > 0;
    const update = useUpdateView();
    return (
        <ContinueButton
            sending={sending}
            send={(text) => {
                // The button itself waits for a usage summary without a block; the rest is the composer's rules.
                const decision = sendingDecision({ text, usageBlock: null, updateRequired: update.required, runActive: activeRunId !== null, sending, attachments: [] });
                if (!decision.send) {
                    if (decision.refusal) toast.warning("key" in decision.refusal ? t(decision.refusal.key) : decision.refusal.text);
                    return;
                }
                send.mutate({ text, attachments: [] });
            }}
        />
    );
}
