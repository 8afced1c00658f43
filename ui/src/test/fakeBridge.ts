import { resetBridgeForTests, type HostBridge } from "../lib/core";

type Handler = (
  args: Record<string, unknown>,
  emit: (channelArg: string, message: unknown) => void,
) => unknown;

/**
 * Installs a fake host. `handlers` maps a command name to a function that returns the answer (or a
 * promise of it) or throws the error text. `emit(argName, message)` sends a message on the channel
 * passed under that argument name. Returns the log of calls for assertions.
 */
export function installFakeBridge(handlers: Record<string, Handler>) {
  resetBridgeForTests();
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  let settled: (callId: number, ok: boolean, payloadJson: string) => void = () => {};
  let channelMessage: (channelId: number, messageJson: string) => void = () => {};
  let dragDrop: (eventJson: string) => void = () => {};
  const host: HostBridge = {
    invoke(callId, name, argsJson) {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ name, args });
      const emit = (channelArg: string, message: unknown) => {
        const ref = args[channelArg] as { channel: number };
        channelMessage(ref.channel, JSON.stringify(message));
      };
      const handler = handlers[name];
      void (async () => {
        try {
          if (!handler) throw `Không có lệnh ${name}`;
          const result = await handler(args, emit);
          settled(callId, true, JSON.stringify(result ?? null));
        } catch (error) {
          settled(callId, false, JSON.stringify(error));
        }
      })();
    },
    settled: { connect: (h) => (settled = h) },
    channelMessage: { connect: (h) => (channelMessage = h) },
    dragDrop: { connect: (h) => (dragDrop = h) },
  };
  window.tandorBridge = Promise.resolve(host);
  return {
    calls,
    dropFiles: (type: "enter" | "over" | "leave" | "drop", paths: string[]) =>
      dragDrop(JSON.stringify({ type, paths })),
  };
}
