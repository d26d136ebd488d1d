// The shared look of the settings panes: a section is a heading over rows; a row is its label, an optional
// description and the control at its end, divided by lines.
import type { ReactNode } from "react";

import { cn } from "@/lib/utils";

export function SettingSection({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
    return (
        <section data-testid={testId} className="flex flex-col gap-1">
            <h3 className="qo-label px-1 pb-1">{title}</h3>
            <div className="flex flex-col divide-y divide-border rounded-lg border border-border bg-surface">{children}</div>
        </section>
    );
}

export function SettingRow({
    label,
    description,
    htmlFor,
    children,
    testId,
}: {
    label: ReactNode;
    description?: ReactNode;
    htmlFor?: string;
    children?: ReactNode;
    testId?: string;
}) {
    return (
        <div data-testid={testId} className="flex min-h-11 items-center gap-3 px-3 py-2">
            <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                {htmlFor ? (
                    <label htmlFor={htmlFor} className="text-sm font-medium">
                        {label}
                    </label>
                ) : (
                    <span className="text-sm font-medium">{label}</span>
                )}
                {description && <span className="text-xs text-muted-foreground">{description}</span>}
            </div>
            {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
        </div>
    );
}

export function Switch({
    id,
    checked,
    disabled,
    onChange,
    label,
}: {
    id?: string;
    checked: boolean;
    disabled?: boolean;
    onChange(checked: boolean): void;
    label?: string;
}) {
    return (
        <button
            id={id}
            type="button"
            role="switch"
            aria-checked={checked}
            aria-label={label}
            disabled={disabled}
            onClick={() => onChange(!checked)}
            className={cn(
                "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-border-strong transition-colors disabled:opacity-50",
                checked ? "bg-violet" : "bg-border-strong",
            )}
        >
            <span
                className={cn(
                    "inline-block size-4 rounded-full bg-white shadow transition-transform",
                    checked ? "translate-x-4 rtl:-translate-x-4" : "translate-x-0.5 rtl:-translate-x-0.5",
                )}
            />
        </button>
    );
}
