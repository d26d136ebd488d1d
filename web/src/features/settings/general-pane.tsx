import { useQuery } from "@tanstack/react-query";
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import { commands } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import { shortcutsThroughPortal } from "@/bindings/shell";
import { usePreferences, useSavePreferences } from "@/features/preferences/preferences-query";

import { FALLBACK_DEFAULT_SHORTCUT } from "./accelerator";
import { SettingRow, SettingSection, Switch } from "./setting-row";
import { changeQuickPaneShortcut } from "./shortcut-change";
import { ShortcutRecorder } from "./shortcut-recorder";

export const defaultShortcutQuery = {
    queryKey: ["default-quick-pane-shortcut"] as const,
    queryFn: () => commands.getDefaultQuickPaneShortcut(),
    staleTime: Infinity,
};

const QUICK_PANE_COMMAND = "quorvel --quick-pane";
// Stands in for the command in the translated sentence, which is split there to set the command apart.
const COMMAND_MARK = "\uE000";

/** The sentence with the command as code: one unbroken left-to-right piece, also in French and Arabic. */
function CommandInText({ text, command }: { text: string; command: string }) {
    const [before, ...after] = text.split(COMMAND_MARK);
    return (
        <>
            {before}
            {after.length > 0 && (
                <code dir="ltr" className="font-mono whitespace-nowrap">
                    {command}
                </code>
            )}
            {after.join(command)}
        </>
    );
}

export function GeneralPane() {
    const { t } = useTranslation();
    const preferences = usePreferences();
    const save = useSavePreferences();
    const defaultShortcut = useQuery(defaultShortcutQuery);
    const loaded = preferences.data !== undefined;
    const disabled = !loaded || save.isPending;

    const onShortcut = useCallback(
        (next: string | null) =>
            void changeQuickPaneShortcut(preferences.data, next, {
                register: (shortcut) => commands.updateQuickPaneShortcut(shortcut),
                save: (record) => save.mutateAsync(record),
                log: (level, message, context) => logger[level](message, context),
                toastError: (title, description) => toast.error(title, { description }),
                t: (key) => t(key),
            }),
        [preferences.data, save, t],
    );

    return (
        <div className="flex flex-col gap-5" data-testid="pane-general">
            <SettingSection title={t("preferences.general.notifications")}>
                <SettingRow
                    label={t("preferences.general.runNotifications")}
                    description={t("preferences.general.runNotificationsDescription")}
                    htmlFor="preferences-run-notifications"
                >
                    <Switch
                        id="preferences-run-notifications"
                        checked={preferences.data?.run_notifications !== false}
                        disabled={disabled}
                        onChange={(on) => preferences.data && save.mutate({ ...preferences.data, run_notifications: on })}
                    />
                </SettingRow>
            </SettingSection>
            <SettingSection title={t("preferences.general.keyboardShortcuts")}>
                <SettingRow label={t("preferences.general.quickPaneShortcut")} description={t("preferences.general.quickPaneShortcutDescription")}>
                    <ShortcutRecorder
                        value={preferences.data?.quick_pane_shortcut ?? null}
                        defaultValue={defaultShortcut.data ?? FALLBACK_DEFAULT_SHORTCUT}
                        disabled={disabled}
                        onChange={onShortcut}
                    />
                </SettingRow>
                {/* Only where the desktop's portal binds the key and may refuse it after it was asked (Wayland): on
                    X11 a refused key is the recorder's own error, and the hint named a desktop that is not this one. */}
                {shortcutsThroughPortal() !== false && (
                    <p className="px-3 py-2 text-xs text-muted-foreground" data-testid="quick-pane-shortcut-command">
                        <CommandInText text={t("preferences.general.quickPaneShortcutCommand", { command: COMMAND_MARK })} command={QUICK_PANE_COMMAND} />
                    </p>
                )}
            </SettingSection>
        </div>
    );
}
