// The name this computer is started under: the shell's host name, or the fixed fallback outside the shell.
import { invoke, isInShell } from "@/bindings/shell";
import { computerName } from "@/features/computer/helper-status";

export async function thisComputerName(): Promise<string> {
    if (!isInShell()) return computerName(null);
    try {
        return computerName(await invoke<string | null>("plugin:os|hostname"));
    } catch {
        return computerName(null);
    }
}
