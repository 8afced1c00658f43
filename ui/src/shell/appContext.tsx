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

/** The current root state (re-renders on every change) and the store. */
export function useApp(): { state: RootState; store: AppStore } {
  const store = useAppStore();
  const state = useSyncExternalStore(store.subscribe, store.get);
  return { state, store };
}
