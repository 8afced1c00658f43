import type { PrefStorage } from "../lib/prefs";
import { createAppStore } from "./store";

it("reads the preferences once and writes each change back in its stored form", () => {
  const saved = new Map<string, string>([["tandor.memory", "1"]]);
  const storage: PrefStorage = {
    getItem: (key) => saved.get(key) ?? null,
    setItem: (key, value) => void saved.set(key, value),
  };
  const store = createAppStore(storage);
  expect(store.get().memory).toBe(true);
  store.set({ sidebarCollapsed: true, model: "m2", notice: "x" });
  store.set((s) => ({ connectorsOff: [...s.connectorsOff, "google"] }));
  expect(Object.fromEntries(saved)).toEqual({
    "tandor.memory": "1",
    "tandor.sidebar.collapsed": "1",
    "tandor.model": "m2",
    "tandor.connectors.off": '["google"]',
  });
});
