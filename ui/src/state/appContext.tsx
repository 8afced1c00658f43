// React access to the root store: `useApp()` gives the current state and the store to update it.
import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import type { AppStore, RootState } from "./store";

const StoreContext = createContext<AppStore | null>(null);

export function AppProvider({ store, children }: { store: AppStore; children: ReactNode }) {
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

/** The root store; for operations (`refreshConversations(store)`, `showNotice(store, text)`…). */
export function useAppStore(): AppStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useAppStore outside AppProvider");
  return store;
}

/**
 * One value of the root state; the component re-renders only when that value changes. The selector
 * must return a member of the state or a primitive (a fresh object each time would never settle).
 */
export function useAppSelector<T>(select: (state: RootState) => T): T {
  const store = useAppStore();
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}

/** The current root state (re-renders on every change) and the store. */
export function useApp(): { state: RootState; store: AppStore } {
  const store = useAppStore();
  const state = useSyncExternalStore(store.subscribe, store.get);
  return { state, store };
}
