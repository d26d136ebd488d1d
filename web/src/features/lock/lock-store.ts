// The interface lock is the update store's `locked` flag: the required-update dialog sets it while shown, and
// the shortcuts, the palette and the menu's own items do nothing meanwhile.
import { useUpdateStore } from "@/stores/update-store";

export const useLockStore = useUpdateStore;

export const isInterfaceLocked = () => useUpdateStore.getState().locked;
