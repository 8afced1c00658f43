// Mounts the chat view on a page with a fake host, for the real-engine benchmark and checks.
import { createRoot } from "react-dom/client";
import "../src/lib/styles.css";
import { ChatView } from "../src/chat";
import { AppProvider } from "../src/state/appContext";
import { createAppStore, type AppStore, type RootState } from "../src/state/store";
import { installFakeBridge } from "../src/test/fakeBridge";

export const USER = {
  models: [{ id: "m1", label: "Nhanh" }],
  default_model: "m1",
  features: { web_search: true, memory: true },
  month_spent_usd: 0,
  budget_usd: 10,
};

export function mountChat(
  handlers: Parameters<typeof installFakeBridge>[0],
  overrides: Partial<RootState>,
): { store: AppStore; bridge: ReturnType<typeof installFakeBridge> } {
  const bridge = installFakeBridge(handlers);
  const store = createAppStore(null, {
    app: { kind: "ready", account: { name: "An", username: "an@congty.vn", kind: "company" } },
    user: USER,
    model: "m1",
    ...overrides,
  });
  const root = document.getElementById("root");
  if (!root) throw new Error("no #root");
  createRoot(root).render(
    <AppProvider store={store}>
      <ChatView />
    </AppProvider>,
  );
  return { store, bridge };
}

export function frames(n: number): Promise<void> {
  return new Promise((resolve) => {
    const step = (left: number) => {
      if (left === 0) resolve();
      else requestAnimationFrame(() => step(left - 1));
    };
    step(n);
  });
}

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
