// The error toast every screen shows for a failed operation.
import { toast } from "sonner";

import { isForcedUpdateError } from "@/features/updates/forced-update";

import { errorText } from "./errors";

/** Shows the failure's text, except for a refused outdated version: the required-update dialog says that. */
export function showErrorToast(error: unknown, translate: (key: string) => string): void {
    if (isForcedUpdateError(error)) return;
    toast.error(errorText(error, translate));
}
