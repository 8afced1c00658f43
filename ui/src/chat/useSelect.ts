// Reads one value of the root store and re-renders only when that value changes, so the streaming
// answer does not re-render the composer on every piece of text.
import { useSyncExternalStore } from "react";
import { useAppStore } from "../shell/appContext";
import type { RootState } from "../shell/store";

/** `select` must return a member of the state or a primitive, never a new object. */
export function useSelect<T>(select: (state: RootState) => T): T {
  const store = useAppStore();
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
