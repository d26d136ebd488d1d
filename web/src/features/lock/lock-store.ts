import { create } from "zustand";

// Set while the required-update dialog holds the interface: shortcuts, the palette and the menu's own
// items then do nothing.
export const useLockStore = create<{ locked: boolean; setLocked(locked: boolean): void }>()((set) => ({
    locked: false,
    setLocked: (locked) => set({ locked }),
}));

export const isInterfaceLocked = () => useLockStore.getState().locked;
