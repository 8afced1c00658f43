// The interface's five local preferences. Local storage may be unavailable: a failed read counts as
// "no value" and a failed write is ignored.

export interface Prefs {
  model: string;
  connectorsOff: string[];
  webSearch: boolean;
  memory: boolean;
  sidebarCollapsed: boolean;
}

export const PREF_KEYS = {
  model: "tandor.model",
  connectorsOff: "tandor.connectors.off",
  webSearch: "tandor.websearch",
  memory: "tandor.memory",
  sidebarCollapsed: "tandor.sidebar.collapsed",
} as const satisfies Record<keyof Prefs, string>;

/** The part of the Storage interface the preferences need; tests pass a failing one. */
export type PrefStorage = Pick<Storage, "getItem" | "setItem">;

function defaultStorage(): PrefStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function read(storage: PrefStorage | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

/** A stored connectors-off list: a JSON list of texts; anything else is an empty list. */
export function parseConnectorsOff(stored: string | null): string[] {
  if (stored === null) return [];
  try {
    const value: unknown = JSON.parse(stored);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

/** Turns the stored texts into preferences, with the defaults for absent or unreadable values. */
export function parsePrefs(get: (key: string) => string | null): Prefs {
  return {
    model: get(PREF_KEYS.model) ?? "",
    connectorsOff: parseConnectorsOff(get(PREF_KEYS.connectorsOff)),
    webSearch: get(PREF_KEYS.webSearch) !== "0",
    memory: get(PREF_KEYS.memory) === "1",
    sidebarCollapsed: get(PREF_KEYS.sidebarCollapsed) === "1",
  };
}

/** The stored form of each preference. */
export function serializePrefs(prefs: Prefs): Record<string, string> {
  return {
    [PREF_KEYS.model]: prefs.model,
    [PREF_KEYS.connectorsOff]: JSON.stringify(prefs.connectorsOff),
    [PREF_KEYS.webSearch]: prefs.webSearch ? "1" : "0",
    [PREF_KEYS.memory]: prefs.memory ? "1" : "0",
    [PREF_KEYS.sidebarCollapsed]: prefs.sidebarCollapsed ? "1" : "0",
  };
}

export function loadPrefs(storage: PrefStorage | null = defaultStorage()): Prefs {
  return parsePrefs((key) => read(storage, key));
}

/** Writes the preferences whose value differs from `before`; failures are ignored. */
export function savePrefs(
  before: Prefs,
  after: Prefs,
  storage: PrefStorage | null = defaultStorage(),
): void {
  if (!storage) return;
  const old = serializePrefs(before);
  const next = serializePrefs(after);
  for (const key of Object.keys(next)) {
    if (old[key] === next[key]) continue;
    try {
      storage.setItem(key, next[key]);
    } catch {
      // Storage full or unavailable: the value lives on in memory for this run.
    }
  }
}
