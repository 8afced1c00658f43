// The update offer: the periodic check, "Cập nhật" with its progress, and "Để sau".
import { Channel, invoke } from "../lib/core";
import { errorText } from "../lib/errorText";
import { confirmNative } from "../lib/host";
import type { UpdateInfo, UpdateProgress } from "../lib/types";
import { isBusy, type AppStore } from "../state/store";

export const UPDATE_INTERVAL_MS = 21_600_000;

export const CONFIRM_UPDATE_WHILE_STREAMING =
  "AI đang trả lời. Cập nhật bây giờ sẽ dừng câu trả lời. Tiếp tục?";

/** One check; a found update becomes the offer unless one is already shown. Failures are ignored. */
export async function checkForUpdate(store: AppStore): Promise<void> {
  let found: UpdateInfo | null;
  try {
    found = await invoke("check_update");
  } catch {
    return;
  }
  if (!found) return;
  const info = found;
  store.set((s) =>
    s.update
      ? {}
      : { update: { version: info.version, notes: info.notes, progress: null, error: null } },
  );
}

export function progressPercent(message: UpdateProgress): number {
  const total = message.total;
  if (!total) return 0;
  return Math.round((message.downloaded / total) * 100);
}

function patchOffer(store: AppStore, patch: { progress?: number | null; error?: string | null }) {
  store.set((s) => (s.update ? { update: { ...s.update, ...patch } } : {}));
}

/** "Cập nhật": asks first while an answer streams, then installs with progress. */
export async function installUpdate(store: AppStore): Promise<void> {
  if (isBusy(store.get()) && !(await confirmNative(CONFIRM_UPDATE_WHILE_STREAMING))) return;
  patchOffer(store, { progress: 0, error: null });
  const onProgress = new Channel<UpdateProgress>((message) =>
    patchOffer(store, { progress: progressPercent(message) }),
  );
  try {
    // On success the program restarts into the new version and this never settles.
    await invoke("install_update", { onProgress });
  } catch (error) {
    patchOffer(store, { progress: null, error: errorText(error) });
  }
}

/** "Để sau": the offer goes until the next check brings it again. */
export function dismissOffer(store: AppStore): void {
  store.set({ update: null });
}
