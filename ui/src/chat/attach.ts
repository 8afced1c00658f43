// Reading files into attachments: for the file picker and for files dropped on the window.
import { invoke } from "../lib/core";
import { ATTACH_FILTER, openFileDialog } from "../lib/host";
import { reportError } from "../state/rootOps";
import type { AppStore } from "../state/store";

/** Reads each path in order and appends it; a failing file goes to the notice bar, the rest go on. */
export async function attachPaths(store: AppStore, paths: string[]): Promise<void> {
  for (const path of paths) {
    try {
      const attachment = await invoke("read_attachment", { path });
      store.set((s) => ({ attachments: [...s.attachments, attachment] }));
    } catch (error) {
      reportError(store, error);
    }
  }
}

/** The attach button: the file dialog with the documents-and-pictures filter, then the reads. */
export async function pickFiles(store: AppStore): Promise<void> {
  let paths: string[] | null;
  try {
    paths = await openFileDialog({ multiple: true, filters: [ATTACH_FILTER] });
  } catch (error) {
    reportError(store, error);
    return;
  }
  if (paths) await attachPaths(store, paths);
}
