// Root operations of the conversation and project lists. They take the root store, so the sidebar,
// the projects dialog, the chat view and the shell all call the same functions.
import { invoke } from "../lib/core";
import { reportError } from "./rootOps";
import { isBusy, type AppStore } from "./store";

export async function refreshConversations(store: AppStore): Promise<void> {
  try {
    const conversations = await invoke("list_conversations");
    store.set({ conversations });
  } catch (error) {
    reportError(store, error);
  }
}

export async function refreshProjects(store: AppStore): Promise<void> {
  try {
    const projects = await invoke("list_projects");
    store.set({ projects });
  } catch (error) {
    reportError(store, error);
  }
}

/** Opens a stored conversation; ignored while an answer streams. */
export async function openConversation(store: AppStore, id: string): Promise<void> {
  if (isBusy(store.get())) return;
  try {
    const conversation = await invoke("load_conversation", { id });
    store.set((s) => {
      const offered = (s.user?.models ?? []).some((m) => m.id === conversation.model);
      return {
        conversation,
        failure: null,
        retry: null,
        ...(offered ? { model: conversation.model } : {}),
      };
    });
  } catch (error) {
    reportError(store, error);
  }
}

/** Starts an empty conversation, optionally in a project; ignored while an answer streams. */
export function newConversation(store: AppStore, projectId: string | null = null): void {
  if (isBusy(store.get())) return;
  store.set({
    pendingProject: projectId,
    conversation: null,
    composerText: "",
    attachments: [],
    failure: null,
    retry: null,
  });
}

/** Deletes a stored conversation (the caller has asked the user), then reloads the list. */
export async function removeConversation(store: AppStore, id: string): Promise<void> {
  try {
    await invoke("delete_conversation", { id });
  } catch (error) {
    reportError(store, error);
  }
  store.set((s) => (s.conversation?.id === id ? { conversation: null } : {}));
  await refreshConversations(store);
}
