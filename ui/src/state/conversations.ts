// Root operations of the conversation and project lists. They take the root store, so the sidebar,
// the projects dialog, the chat view and the shell all call the same functions.
import { invoke } from "../lib/core";
import { copyText, saveFileDialog } from "../lib/host";
import type { Conversation } from "../lib/types";
import { conversationMarkdown } from "./exportMarkdown";
import { errorText } from "../lib/errorText";
import { handleExpiredSession, reportError, showNotice } from "./rootOps";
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

/**
 * Opens a stored conversation; ignored while an answer streams. `highlight` is the search whose
 * result was chosen: the chat view then shows its first match, marked.
 */
export async function openConversation(
  store: AppStore,
  id: string,
  highlight: string | null = null,
): Promise<void> {
  if (isBusy(store.get())) return;
  try {
    const conversation = await invoke("load_conversation", { id });
    store.set((s) => {
      const offered = (s.user?.models ?? []).some((m) => m.id === conversation.model);
      return {
        conversation,
        failure: null,
        retry: null,
        searchHighlight: highlight,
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
    searchHighlight: null,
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

/**
 * Renames a stored conversation; resolves with the error text to show, or null once renamed. The
 * open conversation takes the new title too, so the save that ends its next answer keeps it.
 */
export async function renameConversation(
  store: AppStore,
  id: string,
  title: string,
): Promise<string | null> {
  const name = title.trim();
  if (name === "") return "Tên hội thoại không được để trống. Hãy nhập một tên.";
  try {
    await invoke("rename_conversation", { id, title: name });
  } catch (error) {
    return handleExpiredSession(store, error) ? null : errorText(error);
  }
  store.set((s) =>
    s.conversation?.id === id ? { conversation: { ...s.conversation, title: name } } : {},
  );
  await refreshConversations(store);
  return null;
}

function projectName(store: AppStore, conversation: Conversation): string | undefined {
  const id = conversation.project_id;
  return id ? store.get().projects.find((p) => p.id === id)?.name : undefined;
}

/** Asks where to save the open conversation as Markdown, then writes it there. */
export async function exportConversation(store: AppStore): Promise<void> {
  const conversation = store.get().conversation;
  if (!conversation) return;
  try {
    const path = await saveFileDialog({
      defaultName: conversation.title,
      filters: [{ name: "Markdown", extensions: ["md"] }],
    });
    if (path === null) return;
    const text = conversationMarkdown(conversation, projectName(store, conversation));
    await invoke("export_markdown", { path, text });
    showNotice(store, `Đã xuất hội thoại ra ${path}`);
  } catch (error) {
    reportError(store, error);
  }
}

/** Copies the open conversation as Markdown. */
export async function copyConversation(store: AppStore): Promise<void> {
  const conversation = store.get().conversation;
  if (!conversation) return;
  try {
    await copyText(conversationMarkdown(conversation, projectName(store, conversation)));
    showNotice(store, "Đã sao chép hội thoại dạng Markdown.");
  } catch (error) {
    reportError(store, error);
  }
}
