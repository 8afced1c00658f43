// The connections panel's model. It lives as long as the main screen, not the dialog: a wait for a
// sign-in in the browser goes on while the panel is closed, and the last record stays on show.
import { errorText } from "../lib/errorText";
import type { ConnectedProvider, ConnectionsRecord, Permission } from "../lib/types";
import { connectionRemove, connectionStart, connectionsList } from "./api";

export const WAIT_INTERVAL_MS = 2000;
export const WAIT_MAX_RELOADS = 150;

export interface ProviderInfo {
  name: string;
  gives: string;
  letter: string;
}

export const PROVIDERS: Record<string, ProviderInfo> = {
  google: {
    name: "Google",
    gives: "Gmail, Google Lịch, Google Drive (Docs, Sheets, Slides)",
    letter: "G",
  },
  microsoft: {
    name: "Microsoft 365",
    gives: "Outlook, Lịch, Teams, OneDrive / SharePoint",
    letter: "M",
  },
};

/** A provider the panel does not know is shown under its own id. */
export function providerInfo(provider: string): ProviderInfo {
  return (
    PROVIDERS[provider] ?? {
      name: provider,
      gives: "",
      letter: provider.charAt(0).toUpperCase() || "?",
    }
  );
}

export function connectedEntry(
  record: ConnectionsRecord | null,
  provider: string,
): ConnectedProvider | undefined {
  return record?.connected?.find((c) => c.provider === provider);
}

export function googlePermissions(record: ConnectionsRecord | null): Permission[] {
  return record?.permissions?.google ?? [];
}

/** What Google has been granted: the entry's list, or every listed permission when it names none. */
export function grantedGoogle(record: ConnectionsRecord | null): string[] {
  const all = googlePermissions(record).map((p) => p.id);
  const granted = connectedEntry(record, "google")?.permissions;
  return granted && granted.length > 0 ? granted : all;
}

/** The ticked permissions: the user's edit, else the granted ones when connected, else all. */
export function googleSelection(
  record: ConnectionsRecord | null,
  edited: string[] | null,
): string[] {
  if (edited) return edited;
  if (connectedEntry(record, "google")) return grantedGoogle(record);
  return googlePermissions(record).map((p) => p.id);
}

export function sameSet(a: string[], b: string[]): boolean {
  const left = new Set(a);
  const right = new Set(b);
  return left.size === right.size && [...left].every((x) => right.has(x));
}

export interface ConnectionsState {
  record: ConnectionsRecord | null;
  error: string | null;
  /** The provider whose sign-in the panel waits for. */
  waiting: { provider: string; connectedAt: unknown; reloads: number } | null;
  /** The user's own choice of Google permissions, until it is applied or dropped. */
  edited: string[] | null;
}

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserTimers: Timers = {
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

export class ConnectionsModel {
  private state: ConnectionsState = { record: null, error: null, waiting: null, edited: null };
  private readonly listeners = new Set<() => void>();
  private timer: unknown = null;
  private disposed = false;

  constructor(
    /** Receives every record loaded, so the rest of the interface follows at once. */
    private readonly onRecord: (record: ConnectionsRecord) => void,
    private readonly timers: Timers = browserTimers,
  ) {}

  get = (): ConnectionsState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<ConnectionsState>): void {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((listener) => listener());
  }

  /** Opening the panel: a fresh error line and selection, then a reload. */
  open(): Promise<void> {
    this.set({ error: null, edited: null });
    return this.reload();
  }

  async reload(): Promise<void> {
    try {
      const record = await connectionsList();
      if (this.disposed) return;
      this.set({ record });
      this.onRecord(record);
    } catch (error) {
      if (!this.disposed) this.set({ error: errorText(error) });
    }
  }

  setEdited(edited: string[] | null): void {
    this.set({ edited });
  }

  async connect(provider: string): Promise<void> {
    this.set({ error: null });
    const listed = provider === "google" && googlePermissions(this.state.record).length > 0;
    const selection = listed ? googleSelection(this.state.record, this.state.edited) : null;
    if (selection && selection.length === 0) {
      this.set({ error: "Hãy tích ít nhất một quyền." });
      return;
    }
    try {
      await connectionStart(provider, selection);
    } catch (error) {
      this.set({ error: errorText(error) });
      return;
    }
    const connectedAt = connectedEntry(this.state.record, provider)?.connected_at ?? null;
    this.set({ waiting: { provider, connectedAt, reloads: 0 } });
    this.schedule();
  }

  async disconnect(provider: string): Promise<void> {
    try {
      await connectionRemove(provider);
    } catch (error) {
      this.set({ error: errorText(error) });
      return;
    }
    this.set({ edited: null });
    await this.reload();
  }

  /**
   * Stops waiting for the sign-in in the browser (the gateway's sign-in cannot be called back from
   * here): the buttons come back at once, and a sign-in finished later shows at the next load.
   */
  cancelWait(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.set({ waiting: null });
  }

  private schedule(): void {
    this.timer = this.timers.setTimeout(() => void this.tick(), WAIT_INTERVAL_MS);
  }

  private async tick(): Promise<void> {
    this.timer = null;
    const started = this.state.waiting;
    await this.reload();
    const waiting = this.state.waiting;
    // A wait cancelled during the reload (and perhaps another one started) is not this one.
    if (this.disposed || !waiting || waiting !== started) return;
    const reloads = waiting.reloads + 1;
    const entry = connectedEntry(this.state.record, waiting.provider);
    const signedIn = entry !== undefined && (entry.connected_at ?? null) !== waiting.connectedAt;
    if (signedIn || reloads > WAIT_MAX_RELOADS) {
      this.set({ waiting: null, edited: null });
      return;
    }
    this.set({ waiting: { ...waiting, reloads } });
    this.schedule();
  }

  /** Leaving the main screen ends any wait. */
  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
