// The web interface's logger. Production builds write nothing; development builds write to the console.

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";
export type LogRecord = { level: LogLevel; message: string; timestamp: Date; context?: unknown };

const CONSOLE: Record<LogLevel, "debug" | "info" | "warn" | "error"> = {
    trace: "debug",
    debug: "debug",
    info: "info",
    warn: "warn",
    error: "error",
};

export const isDevelopment = false;

export function log(level: LogLevel, message: string, context?: unknown): void {
    const record: LogRecord = { level, message, timestamp: new Date(), context };
    if (!isDevelopment) return;
    const prefix = `[${record.timestamp.toISOString()}] [${level.toUpperCase()}]`;
    if (context === undefined) console[CONSOLE[level]](prefix, message);
    else console[CONSOLE[level]](prefix, message, context);
}

export const logger = {
    trace: (message: string, context?: unknown) => log("trace", message, context),
    debug: (message: string, context?: unknown) => log("debug", message, context),
    info: (message: string, context?: unknown) => log("info", message, context),
    warn: (message: string, context?: unknown) => log("warn", message, context),
    error: (message: string, context?: unknown) => log("error", message, context),
    log,
};
