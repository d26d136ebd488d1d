// Whether the composer may send now, and what it tells the artist when it may not. Pure, so that the
// composer's other parts (attachments, usage) feed it without touching each other.

/** More pending attachments than this block sending. */
export const MAX_PENDING_ATTACHMENTS = 10;

export type PendingAttachmentState = "preparing" | "ready" | "failed";

export type SendingInput = {
    text: string;
    /** The usage block's text when the plan refuses further messages, else null. */
    usageBlock: string | null;
    /** A required update is waiting. */
    updateRequired: boolean;
    runActive: boolean;
    sending: boolean;
    /** The preparation state of every pending attachment, in order. */
    attachments: readonly PendingAttachmentState[];
};

export type SendingDecision =
    | { send: true }
    /** `refusal` is a text or message key to show; a refusal without one just does nothing. */
    | { send: false; refusal: { key: string } | { text: string } | null };

export function sendingDecision(input: SendingInput): SendingDecision {
    if (input.usageBlock !== null) return { send: false, refusal: { text: input.usageBlock } };
    if (input.updateRequired) return { send: false, refusal: { key: "qo.updates.sendBlocked" } };
    if (input.runActive || input.sending) return { send: false, refusal: null };
    if (input.attachments.length > MAX_PENDING_ATTACHMENTS) return { send: false, refusal: null };
    if (input.attachments.includes("preparing")) return { send: false, refusal: null };
    const ready = input.attachments.some((state) => state === "ready");
    if (input.text.trim() === "" && !ready) return { send: false, refusal: null };
    return { send: true };
}

/** The send button is enabled exactly when sending would go ahead or would say why not. */
export function sendEnabled(input: SendingInput): boolean {
    const decision = sendingDecision(input);
    return decision.send || (decision.refusal !== null && (input.text.trim() !== "" || input.attachments.includes("ready")));
}
