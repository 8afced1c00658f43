// The memory, share and connections panels, wired to the root state. Mounted for as long as the main
// screen shows, so the panels keep their last lists and a connection wait survives closing its panel.
import { useEffect, useState } from "react";
import { invoke } from "../lib/core";
import type { ConnectionsRecord, Conversation, Share } from "../lib/types";
import { useApp } from "../state/appContext";
import { reportError } from "../state/rootOps";
import type { AppStore, OpenPanels } from "../state/store";
import { ConnectionsDialog } from "./ConnectionsDialog";
import { ConnectionsModel } from "./connections";
import { MemoryDialog } from "./MemoryDialog";
import { ShareDialog } from "./ShareDialog";
import "./panels.css";

/** A fresh connections record replaces the user record's, keeping what only `get_me` knows. */
export function applyConnections(store: AppStore, record: ConnectionsRecord): void {
  store.set((s) =>
    s.user
      ? {
          user: {
            ...s.user,
            connections: { ...record, company_m365: s.user.connections?.company_m365 },
          },
        }
      : {},
  );
}

/** Sets or removes the current conversation's share and saves the conversation. */
export async function applyShare(store: AppStore, share: Share | null): Promise<void> {
  const current = store.get().conversation;
  if (!current) return;
  // A stopped share leaves no member behind (absent, not null).
  const conversation: Conversation = { ...current, share: share ?? undefined };
  if (!share) delete conversation.share;
  store.set({ conversation });
  try {
    await invoke("save_conversation", { conversation });
  } catch (error) {
    reportError(store, error);
  }
}

export function PanelsHost() {
  const { state, store } = useApp();
  const [connections] = useState(() => new ConnectionsModel((r) => applyConnections(store, r)));
  useEffect(() => () => connections.dispose(), [connections]);

  const close = (panel: Exclude<keyof OpenPanels, "projects">) =>
    store.set((s) => ({ panels: { ...s.panels, [panel]: false } }));

  return (
    <>
      <MemoryDialog
        open={state.panels.memory}
        onClose={() => close("memory")}
        memory={state.memory}
        onMemoryChange={(memory) => store.set({ memory })}
      />
      <ShareDialog
        open={state.panels.share}
        onClose={() => close("share")}
        conversation={state.conversation}
        onShareChanged={(share) => void applyShare(store, share)}
      />
      <ConnectionsDialog
        open={state.panels.connections}
        onClose={() => close("connections")}
        model={connections}
      />
    </>
  );
}
