// The one module that talks to the desktop host. Everything else calls invoke() and Channel.
//
// The host publishes `window.tandorBridge`: a promise of an object with
//   invoke(callId, name, argsJson)                  starts a command or a host service
//   settled.connect((callId, ok, payloadJson) => …)  the answer: a JSON result, or the error text as a JSON string
//   channelMessage.connect((channelId, messageJson) => …)  messages of an event channel, in order, before the answer
//   dragDrop.connect((eventJson) => …)              {"type":"enter"|"over"|"leave"|"drop","paths":[…]}
// Component tests install a fake with the same shape (src/test/fakeBridge.ts).
import type { CommandArgs, CommandName, CommandResult } from "./commands";

export interface Signal<F> {
  connect(handler: F): void;
}

export interface HostBridge {
  invoke(callId: number, name: string, argsJson: string): void;
  settled: Signal<(callId: number, ok: boolean, payloadJson: string) => void>;
  channelMessage: Signal<(channelId: number, messageJson: string) => void>;
  dragDrop: Signal<(eventJson: string) => void>;
}

declare global {
  interface Window {
    tandorBridge?: Promise<HostBridge>;
  }
}

let nextId = 1;
const pendingCalls = new Map<
  number,
  { resolve: (v: unknown) => void; reject: (e: unknown) => void }
>();
const channels = new Map<number, Channel<unknown>>();
const dragListeners = new Set<(event: DragDropEvent) => void>();
let bridgePromise: Promise<HostBridge> | null = null;

export interface DragDropEvent {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
}

function bridge(): Promise<HostBridge> {
  if (bridgePromise) return bridgePromise;
  const published = window.tandorBridge;
  if (!published) return Promise.reject("Không kết nối được với chương trình");
  bridgePromise = published.then((host) => {
    host.settled.connect((callId, ok, payloadJson) => {
      const call = pendingCalls.get(callId);
      if (!call) return;
      pendingCalls.delete(callId);
      const payload: unknown = JSON.parse(payloadJson);
      if (ok) call.resolve(payload);
      else call.reject(payload);
    });
    host.channelMessage.connect((channelId, messageJson) => {
      channels.get(channelId)?.deliver(JSON.parse(messageJson));
    });
    host.dragDrop.connect((eventJson) => {
      const event = JSON.parse(eventJson) as DragDropEvent;
      dragListeners.forEach((listener) => listener(event));
    });
    return host;
  });
  return bridgePromise;
}

/** A one-way stream of messages from a running command; travels to the host as {"channel": id}. */
export class Channel<T> {
  readonly id = nextId++;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  deliver(message: unknown): void {
    this.onmessage(message as T);
  }

  toJSON(): { channel: number } {
    return { channel: this.id };
  }
}

/** A command's argument object: none for a command without arguments, optional when all are. */
type ArgsParameter<N extends CommandName> = [keyof CommandArgs<N>] extends [never]
  ? []
  : Record<never, never> extends CommandArgs<N>
    ? [args?: CommandArgs<N>]
    : [args: CommandArgs<N>];

/**
 * Runs a command (or a host service) and resolves with its JSON answer; rejects with its error text.
 * Arguments and answer are typed by the command map (commands.ts).
 */
export async function invoke<N extends CommandName>(
  name: N,
  ...given: ArgsParameter<N>
): Promise<CommandResult<N>> {
  const args: Record<string, unknown> = given[0] ?? {};
  const host = await bridge();
  const callId = nextId++;
  const usedChannels = Object.values(args).filter(
    (v): v is Channel<unknown> => v instanceof Channel,
  );
  try {
    return await new Promise<CommandResult<N>>((resolve, reject) => {
      pendingCalls.set(callId, { resolve: resolve as (v: unknown) => void, reject });
      host.invoke(callId, name, JSON.stringify(args));
    });
  } finally {
    // Every message of a channel arrives before its call settles, so the channel can go now.
    usedChannels.forEach((c) => channels.delete(c.id));
  }
}

/** Listens to files dragged over and dropped on the window; returns the function that stops listening. */
export function onDragDrop(listener: (event: DragDropEvent) => void): () => void {
  dragListeners.add(listener);
  void bridge().catch(() => {});
  return () => dragListeners.delete(listener);
}

/** Forgets the connection to the host; for tests that install a new fake bridge. */
export function resetBridgeForTests(): void {
  bridgePromise = null;
  pendingCalls.clear();
  channels.clear();
  dragListeners.clear();
}
