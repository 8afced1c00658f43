import { Channel, invoke } from "./core";
import type { ChatRequest } from "./types";
import { installFakeBridge } from "../test/fakeBridge";

describe("bridge", () => {
  it("delivers channel messages in order before the answer, and rejects with the error text", async () => {
    installFakeBridge({
      chat_send: (_args, emit) => {
        emit("onEvent", { type: "text", text: "a" });
        emit("onEvent", { type: "text", text: "b" });
        return null;
      },
      chat_cancel: () => {
        throw "CANCELLED";
      },
    });
    const seen: unknown[] = [];
    const channel = new Channel<unknown>((m) => seen.push((m as { text: string }).text));
    const request = {} as ChatRequest;
    await expect(invoke("chat_send", { request, onEvent: channel })).resolves.toBeNull();
    expect(seen).toEqual(["a", "b"]);
    await expect(invoke("chat_cancel")).rejects.toBe("CANCELLED");
  });
});
