// Accelerator texts for the quick pane shortcut: from a key event to the text the native shortcut service
// takes (for example CommandOrControl+Shift+K), and from such a text to what the recorder shows.

/** Keys that are modifiers or system keys themselves never end a combination. */
const IGNORED_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "ContextMenu", "OS"]);

export type KeyLike = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

/** The physical key's name: KeyK → K, Digit1 → 1, Numpad1 → Num1, anything else unchanged. */
export function keyName(code: string): string {
    if (code.startsWith("Key")) return code.slice(3);
    if (code.startsWith("Digit")) return code.slice(5);
    if (code.startsWith("Numpad")) return `Num${code.slice(6)}`;
    return code;
}

/** The accelerator text of a key press, or null for a modifier alone or a key without a modifier. */
export function acceleratorFromKey(event: KeyLike): string | null {
    if (IGNORED_KEYS.has(event.key) || event.code === "") return null;
    const modifiers: string[] = [];
    if (event.ctrlKey || event.metaKey) modifiers.push("CommandOrControl");
    if (event.shiftKey) modifiers.push("Shift");
    if (event.altKey) modifiers.push("Alt");
    if (modifiers.length === 0) return null;
    return [...modifiers, keyName(event.code)].join("+");
}

// Longer names come before the shorter ones they contain (Backslash before Slash, Backquote before Quote).
const DISPLAY_NAMES: [string, string][] = [
    ["CommandOrControl", "Ctrl"],
    ["CmdOrCtrl", "Ctrl"],
    ["Command", "⌘"],
    ["Control", "Ctrl"],
    ["Ctrl", "Ctrl"],
    ["Shift", "Shift"],
    ["Alt", "Alt"],
    ["Super", "Win"],
    ["Period", "."],
    ["Comma", ","],
    ["Backslash", "\\"],
    ["Slash", "/"],
    ["BracketLeft", "["],
    ["BracketRight", "]"],
    ["Semicolon", ";"],
    ["Backquote", "`"],
    ["Quote", "'"],
    ["Minus", "-"],
    ["Equal", "="],
    ["Space", "Space"],
    ["Enter", "↵"],
    ["Escape", "Esc"],
    ["Backspace", "⌫"],
    ["Delete", "⌦"],
    ["ArrowUp", "↑"],
    ["ArrowDown", "↓"],
    ["ArrowLeft", "←"],
    ["ArrowRight", "→"],
    ["Tab", "⇥"],
];

/** The text the recorder shows for an accelerator; the "+" separators stay. */
export function displayAccelerator(accelerator: string): string {
    let text = accelerator;
    for (const [name, shown] of DISPLAY_NAMES) text = text.replace(new RegExp(name, "gi"), () => shown);
    return text;
}

export const FALLBACK_DEFAULT_SHORTCUT = "CommandOrControl+Shift+.";

/** What the recorder reports for a finished combination: null when it is the default itself. */
export function recordedValue(pending: string, defaultShortcut: string): string | null {
    return pending === defaultShortcut ? null : pending;
}
