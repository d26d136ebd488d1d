import { commands, type JsonValue, type RecoveryError } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import { cutCodePoints } from "@/lib/text";

export function recoveryErrorText(error: RecoveryError): string {
    switch (error.type) {
        case "FileNotFound":
            return "File not found";
        case "ValidationError":
            return `Validation error: ${error.message}`;
        case "DataTooLarge":
            return `Data too large (max ${error.max_bytes} bytes)`;
        case "IoError":
            return `IO error: ${error.message}`;
        case "ParseError":
            return `Parse error: ${error.message}`;
    }
}

/** Writes a recovery file; rejects with the recovery error text. */
export async function saveEmergencyData(filename: string, data: JsonValue, options: { silent?: boolean } = {}): Promise<void> {
    logger.debug("Saving emergency data", { filename, dataType: typeof data });
    const result = await commands.saveEmergencyData(filename, data);
    if (result.status === "error") {
        const text = recoveryErrorText(result.error);
        logger.error("Failed to save emergency data", { filename, error: text });
        throw new Error(text);
    }
    if (!options.silent) logger.info("Emergency data saved successfully", { filename });
}

/** Removes recovery files older than a week; failures are logged and never stop the page. */
export async function cleanupOldRecoveryFiles(): Promise<void> {
    logger.debug("Starting recovery file cleanup");
    try {
        const result = await commands.cleanupOldRecoveryFiles();
        if (result.status === "error") {
            const text = recoveryErrorText(result.error);
            logger.error("Failed to cleanup old recovery files", { error: text });
            throw new Error(text);
        }
        if (result.data > 0) logger.info("Cleaned up old recovery files", { removedCount: result.data });
        else logger.debug("No old recovery files to clean up");
    } catch (error) {
        logger.warn("Failed to cleanup old recovery files", { error: String(error) });
    }
}

// A crash record must stay far below the recovery store's size limit, whatever the stack holds.
const MAX_CRASH_TEXT = 32_000;

export type CrashRecord = {
    filename: string;
    data: {
        timestamp: number;
        state: { url: string; userAgent: string; timestamp: string };
        crashInfo: { error: string; stack: string; componentStack?: string };
        userAgent: string;
        url: string;
    };
};

export function buildCrashRecord(
    error: unknown,
    componentStack: string | null | undefined,
    now: number,
    page: { url: string; userAgent: string },
): CrashRecord {
    const message = error instanceof Error ? error.message : String(error);
    const stack = error instanceof Error && error.stack ? error.stack : "No stack trace available";
    const crashInfo: CrashRecord["data"]["crashInfo"] = {
        error: cutCodePoints(message, MAX_CRASH_TEXT),
        stack: cutCodePoints(stack, MAX_CRASH_TEXT),
    };
    if (componentStack) crashInfo.componentStack = cutCodePoints(componentStack, MAX_CRASH_TEXT);
    return {
        filename: `crash-${now}`,
        data: {
            timestamp: now,
            state: { url: page.url, userAgent: page.userAgent, timestamp: new Date(now).toISOString() },
            crashInfo,
            userAgent: page.userAgent,
            url: page.url,
        },
    };
}

export async function saveCrashRecord(error: unknown, componentStack: string | null | undefined): Promise<void> {
    try {
        const record = buildCrashRecord(error, componentStack, Date.now(), {
            url: window.location.href,
            userAgent: navigator.userAgent,
        });
        try {
            await saveEmergencyData(record.filename, record.data as unknown as JsonValue, { silent: true });
            logger.info("Crash state saved", { filename: record.filename, timestamp: record.data.timestamp });
        } catch (saveError) {
            logger.error("Failed to save crash state", { error: String(saveError) });
        }
    } catch (failure) {
        logger.error("Failed to save crash data", { error: String(failure) });
    }
}
