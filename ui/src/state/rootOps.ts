// The root operations that every part of the interface may call.
import { invoke } from "../lib/core";
import { errorText, NOT_CONFIGURED, NOT_SIGNED_IN } from "../lib/errorText";
import type { Account, GatewayConfig, UserRecord } from "../lib/types";
import { accountKey, CLOSED_PANELS, draftOf, EMPTY_DRAFT, isBusy, type AppStore } from "./store";

export const EXPIRED_SESSION = "Phiên đăng nhập đã hết hạn, hãy đăng nhập lại.";

/** Shows a text in the notice bar; a new notice replaces the old one. */
export function showNotice(store: AppStore, text: string): void {
  store.set({ notice: text });
}

export function clearNotice(store: AppStore): void {
  store.set({ notice: null });
}

/**
 * When a rejected command says the session is gone, returns to the sign-in screen with the expired
 * message and answers true; otherwise changes nothing and answers false.
 */
export function handleExpiredSession(store: AppStore, error: unknown): boolean {
  if (errorText(error) !== NOT_SIGNED_IN) return false;
  store.set({ app: { kind: "signed_out", error: EXPIRED_SESSION }, panels: CLOSED_PANELS });
  return true;
}

/** Shows a failure in the notice bar, unless it is an expired session. */
export function reportError(store: AppStore, error: unknown): void {
  if (!handleExpiredSession(store, error)) showNotice(store, errorText(error));
}

function stripScheme(url: string): string {
  return url.replace(/^https?:\/\//, "");
}

/** The start-up flow: gateway lock, configuration, session. */
export async function runStartup(store: AppStore): Promise<void> {
  store.set({ app: { kind: "loading" } });
  const locked = await invoke("gateway_locked").then(
    (answer) => answer === true,
    () => false,
  );
  store.set({ locked });
  let config: GatewayConfig;
  try {
    config = await invoke("get_config");
  } catch (error) {
    store.set({ app: { kind: "config_error", message: errorText(error) } });
    return;
  }
  store.set({ gatewayAddress: stripScheme(config.gateway_url) });
  try {
    const account = await invoke("auth_status");
    if (account) enterReady(store, account);
    else store.set({ app: { kind: "signed_out", error: null } });
  } catch (error) {
    store.set({ app: { kind: "signed_out", error: errorText(error) } });
  }
}

/** The gateway setup form's submit: saves the typed address, then runs the start-up flow. */
export async function submitGatewaySetup(store: AppStore, address: string): Promise<void> {
  store.set({ setup: { busy: true, error: null } });
  try {
    await invoke("setup_gateway", { address });
  } catch (error) {
    store.set({ setup: { busy: false, error: errorText(error) } });
    return;
  }
  store.set({ setup: { busy: false, error: null } });
  await runStartup(store);
}

/**
 * Shows the main screen for `account`. When another account's work is in memory (a sign-out, then a
 * sign-in with another account), that work is put aside under its account and this account gets
 * its own draft back (an empty one the first time), with no list, user record or notice of the
 * other: the main screen loads this account's own. An answer the other account left streaming is
 * stopped. The first account of a run takes what is in memory as its own.
 */
export function enterReady(store: AppStore, account: Account): void {
  const key = accountKey(account);
  const before = store.get();
  if (before.draftOwner !== null && before.draftOwner !== key && isBusy(before)) {
    void invoke("chat_cancel").catch(() => {});
  }
  store.set((s) => {
    const app = { kind: "ready" as const, account };
    if (s.draftOwner === null || s.draftOwner === key) return { app, draftOwner: key };
    const { [key]: mine = EMPTY_DRAFT, ...others } = s.drafts;
    return {
      app,
      ...mine,
      draftOwner: key,
      drafts: { ...others, [s.draftOwner]: draftOf(s) },
      user: null,
      conversations: [],
      projects: [],
      pending: null,
      notice: null,
    };
  });
}

/** The sign-in card's success. */
export function signedIn(store: AppStore, account: Account): void {
  enterReady(store, account);
}

/** The sign-in card's change-server action. */
export async function changeServer(store: AppStore): Promise<void> {
  try {
    await invoke("reset_config");
  } catch {
    // The setup screen follows either way; a stale file is replaced by the next setup.
  }
  store.set({ app: { kind: "config_error", message: NOT_CONFIGURED } });
}

/**
 * Log-out from the account menu; on failure the main screen stays. A streaming answer is stopped
 * first: nothing of this account is written once it is signed out, and its unsent message goes back
 * into its own draft.
 */
export async function logOut(store: AppStore): Promise<void> {
  if (isBusy(store.get())) await invoke("chat_cancel").catch(() => null);
  try {
    await invoke("logout");
  } catch (error) {
    showNotice(store, errorText(error));
    return;
  }
  store.set({
    conversation: null,
    app: { kind: "signed_out", error: null },
    panels: CLOSED_PANELS,
  });
}

/** Keeps the selected model when the record offers it, else takes the record's default. */
export function reconcileModel(model: string, user: UserRecord): string {
  const offered = (user.models ?? []).some((m) => m.id === model);
  return offered ? model : (user.default_model ?? "");
}

/** Loads the user record (on entering the main screen). */
export async function loadUser(store: AppStore): Promise<void> {
  try {
    const user = await invoke("get_me");
    store.set((s) => ({ user, model: reconcileModel(s.model, user) }));
  } catch (error) {
    reportError(store, error);
  }
}
