// "Continue" on a run that stopped at a usage limit: enabled once a fresh summary shows no block.
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";

import { blockReason } from "./billing";
import { useShownBilling } from "./billing-queries";

/** `send` sends the continue message with the composer's model and thinking choice and no attachments. */
export function ContinueButton({ sending, send }: { sending: boolean; send(text: string): void }) {
    const { t } = useTranslation();
    const billing = useShownBilling();
    const enabled = !billing.isLoading && !billing.isFetching && blockReason(billing.summary) === null && !sending;
    return (
        <Button size="sm" data-testid="billing-continue" disabled={!enabled} onClick={() => send(t("qo.billing.continueMessage"))}>
            {t("qo.billing.continue")}
        </Button>
    );
}
