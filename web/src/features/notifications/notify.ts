// The interface's one way to tell the artist something: a toast in the window, or a native notification
// that falls back to an error toast when the system refuses it.
import { toast } from "sonner";

import { commands } from "@/bindings/commands";
import { logger } from "@/bindings/logger";

export type NotifyType = "info" | "success" | "warning" | "error";
export type NotifyOptions = { type?: NotifyType; native?: boolean; duration?: number };

export type NotifyDeps = {
    sendNative(title: string, body: string | null): Promise<void>;
    toast(type: NotifyType, text: string, duration?: number): void;
};

const toastText = (title: string, message: string | null) => (message ? `${title}: ${message}` : title);

const defaultDeps: NotifyDeps = {
    async sendNative(title, body) {
        const answer = await commands.sendNativeNotification(title, body);
        if (answer.status === "error") throw new Error(answer.error || "The notification was refused");
    },
    toast(type, text, duration) {
        toast[type](text, duration === undefined ? undefined : { duration });
    },
};

export async function notify(title: string, message: string | null, options: NotifyOptions = {}, deps: NotifyDeps = defaultDeps): Promise<void> {
    const type = options.type ?? "info";
    try {
        if (options.native) {
            logger.debug("Sending native notification", { title, message, type });
            await deps.sendNative(title, message);
        } else {
            logger.debug("Sending toast notification");
            deps.toast(type, toastText(title, message), options.duration);
        }
    } catch (error) {
        logger.error("Failed to send notification", { title, message, error: String(error) });
        if (options.native) deps.toast("error", toastText(title, message));
    }
}

export const notifySuccess = (title: string, message: string | null = null, native = false) => notify(title, message, { type: "success", native });
export const notifyError = (title: string, message: string | null = null, native = false) => notify(title, message, { type: "error", native });
export const notifyInfo = (title: string, message: string | null = null, native = false) => notify(title, message, { type: "info", native });
export const notifyWarning = (title: string, message: string | null = null, native = false) => notify(title, message, { type: "warning", native });
