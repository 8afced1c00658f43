// Two accounts on one machine: after a sign-out and a sign-in with another account, nothing of the
// first one's history, projects or unsent work shows; signing back in brings the first one's back.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ChatEvent } from "../chat/events";
import { sendMessage } from "../chat/send";
import type { Account, Conversation } from "../lib/types";
import { installFakeBridge } from "../test/fakeBridge";
import { App } from "./App";
import { AppProvider } from "../state/appContext";
import { handleExpiredSession, logOut, signedIn } from "../state/rootOps";
import { accountKey, createAppStore } from "../state/store";

const AN: Account = { name: "An", username: "an@congty.vn", kind: "company" };
const BINH: Account = { name: "Bình", username: "binh@gmail.com", kind: "personal" };
const USER = { models: [{ id: "m1", label: "Nhanh" }], default_model: "m1", features: {} };

const AN_CHAT = { id: "c-an", title: "Báo cáo của An", updated_at: 2, project_id: null };
const AN_PROJECT = {
  id: "p-an",
  name: "Dự án của An",
  instructions: "",
  file_names: [],
  updated_at: 1,
};

/** A gateway and store that answer for whoever is signed in, as the core does. */
function machine() {
  let current: Account | null = AN;
  let signInNext: Account | null = null;
  let listBinh: Promise<unknown> = Promise.resolve([]);
  const bridge = installFakeBridge({
    gateway_locked: () => true,
    get_config: () => ({ gateway_url: "https://ai.congty.vn", config_path: "/c", locked: true }),
    server_info: () => ({ company: { client_id: "c" }, personal: {} }),
    auth_status: () => current,
    get_me: () => USER,
    check_update: () => null,
    logout: () => {
      current = null;
      return null;
    },
    login: () => {
      current = signInNext ?? AN;
      return current;
    },
    list_conversations: () => (current === AN ? [AN_CHAT] : listBinh),
    list_projects: () => (current === AN ? [AN_PROJECT] : []),
  });
  return {
    ...bridge,
    signInAs: (account: Account) => (signInNext = account),
    holdBinhsList: () => (listBinh = new Promise(() => {})),
    releaseBinhsList: () => (listBinh = Promise.resolve([])),
  };
}

async function signOutInApp() {
  await userEvent.click(screen.getByRole("button", { name: /Tài khoản (công ty|cá nhân)$/ }));
  await userEvent.click(await screen.findByRole("menuitem", { name: /Đăng xuất/ }));
  await screen.findByText("Tài khoản công ty");
}

it("the next account sees none of the previous account's history, projects or draft", async () => {
  const m = machine();
  const store = createAppStore(null);
  render(
    <AppProvider store={store}>
      <App />
    </AppProvider>,
  );
  const history = await screen.findByRole("list", { name: "Lịch sử hội thoại" });
  expect(await within(history).findByText("Báo cáo của An")).toBeInTheDocument();
  await waitFor(() => expect(store.get().projects).toHaveLength(1));
  await userEvent.type(screen.getByRole("textbox", { name: "Tin nhắn" }), "Nháp chưa gửi của An");
  act(() => store.set({ pendingProject: "p-an" }));

  await signOutInApp();
  // Bình's own lists are slow to come: until they do, nothing of An's may fill the gap.
  m.holdBinhsList();
  m.signInAs(BINH);
  await userEvent.click(screen.getByText("Tài khoản công ty"));
  const composer = await screen.findByRole("textbox", { name: "Tin nhắn" });
  expect(composer).toHaveValue("");
  expect(screen.queryByText("Báo cáo của An")).toBeNull();
  expect(screen.queryByText(/Dự án của An/)).toBeNull();
  expect(store.get()).toMatchObject({ conversations: [], projects: [], pendingProject: null });
  await userEvent.type(composer, "Nháp của Bình");

  // An again: An's draft and lists come back, Bình's draft is kept for Bình.
  m.releaseBinhsList();
  await signOutInApp();
  m.signInAs(AN);
  await userEvent.click(screen.getByText("Tài khoản công ty"));
  expect(await screen.findByRole("textbox", { name: "Tin nhắn" })).toHaveValue(
    "Nháp chưa gửi của An",
  );
  expect(await screen.findByText("Báo cáo của An")).toBeInTheDocument();
  expect(store.get().pendingProject).toBe("p-an");
  expect(store.get().drafts[accountKey(BINH)]?.composerText).toBe("Nháp của Bình");
  expect(screen.queryByText("Nháp của Bình")).toBeNull();
});

it("an answer that ends after another account signed in goes to the account that asked", async () => {
  let emit: (event: ChatEvent) => void = () => {};
  let finish: () => void = () => {};
  const bridge = installFakeBridge({
    chat_send: (_args, send) =>
      new Promise((resolve) => {
        emit = (event) => send("onEvent", event);
        finish = () => resolve(null);
      }),
    chat_cancel: () => null,
    save_conversation: () => null,
    list_conversations: () => [],
  });
  const store = createAppStore(null, { model: "m1", user: USER, composerText: "Câu hỏi của An" });
  signedIn(store, AN);
  const sending = sendMessage(store);
  await waitFor(() => expect(bridge.calls.map((c) => c.name)).toContain("chat_send"));

  // An's session ends while the answer streams, and Bình signs in on the same window.
  handleExpiredSession(store, "NOT_SIGNED_IN");
  signedIn(store, BINH);
  expect(store.get()).toMatchObject({ conversation: null, pending: null, composerText: "" });
  await waitFor(() => expect(bridge.calls.map((c) => c.name)).toContain("chat_cancel"));
  emit({ type: "notice", message: "Đang dùng model dự phòng" });
  emit({ type: "done", new_messages: [{ role: "assistant", content: "Trả lời cho An" }] });
  finish();
  await act(() => sending);

  // Nothing of it shows for Bình or is saved into Bình's store; An finds it on return.
  expect(store.get()).toMatchObject({ conversation: null, notice: null, composerText: "" });
  expect(bridge.calls.map((c) => c.name)).not.toContain("save_conversation");
  signedIn(store, AN);
  const kept = store.get().conversation as Conversation;
  expect(kept.messages.map((message) => message.content)).toEqual([
    [{ type: "text", text: "Câu hỏi của An" }],
    "Trả lời cho An",
  ]);
});

it("signing out stops a streaming answer and keeps its message in the account's draft", async () => {
  let cancel: () => void = () => {};
  const bridge = installFakeBridge({
    chat_send: () => new Promise((_resolve, reject) => (cancel = () => reject("CANCELLED"))),
    chat_cancel: () => {
      cancel();
      return null;
    },
    logout: () => null,
  });
  const store = createAppStore(null, { model: "m1", user: USER, composerText: "Câu hỏi của An" });
  signedIn(store, AN);
  const sending = sendMessage(store);
  await waitFor(() => expect(bridge.calls.map((c) => c.name)).toContain("chat_send"));
  await act(() => logOut(store));
  await act(() => sending);
  expect(bridge.calls.map((c) => c.name)).toEqual(["chat_send", "chat_cancel", "logout"]);
  expect(store.get()).toMatchObject({
    app: { kind: "signed_out" },
    composerText: "Câu hỏi của An",
  });
  signedIn(store, BINH);
  expect(store.get().composerText).toBe("");
  expect(store.get().drafts[accountKey(AN)]?.composerText).toBe("Câu hỏi của An");
});
