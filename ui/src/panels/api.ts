// The gateway calls of the panels. Memory and shares go through the core's pass-through; the
// connections panel has commands of its own.
import { invoke } from "../lib/core";
import type { Share } from "../lib/types";
import type { ShareMessage } from "../state/turns";

export interface MemoryItem {
  id: string;
  content: string;
}

/** The pass-through's answer is the gateway's reply to `path`: each caller names the shape it gets. */
async function gatewayApi<T>(method: string, path: string, body: unknown = null): Promise<T> {
  return (await invoke("gateway_api", { method, path, body })) as T;
}

export async function memoryList(): Promise<MemoryItem[]> {
  const reply = await gatewayApi<{ items?: MemoryItem[] } | null>("GET", "/v1/memory");
  return reply?.items ?? [];
}

export const memoryAdd = (content: string) =>
  gatewayApi<unknown>("POST", "/v1/memory", { content });

// The id goes into the path as it is: an id the pass-through cannot route is refused by the core.
export const memoryDelete = (id: string) => gatewayApi<unknown>("DELETE", `/v1/memory/${id}`);

export const memoryClear = () => gatewayApi<unknown>("DELETE", "/v1/memory");

export function shareSave(share: {
  id?: string;
  title: string;
  messages: ShareMessage[];
}): Promise<Share> {
  return gatewayApi<Share>("POST", "/v1/shares", share);
}

export const shareDelete = (id: string) =>
  gatewayApi<unknown>("DELETE", `/v1/shares/${encodeURIComponent(id)}`);

export const connectionsList = () => invoke("connections_list");

export const connectionStart = (provider: string, permissions: string[] | null) =>
  invoke("connection_start", { provider, permissions });

export const connectionRemove = (provider: string) => invoke("connection_remove", { provider });
