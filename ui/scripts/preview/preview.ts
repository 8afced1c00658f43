// The interface with a scripted host instead of the desktop program, for screenshots. The scene is
// named in the address's fragment (#signin, #welcome…).
import { installFakeBridge } from "../../src/test/fakeBridge";

const never = () => new Promise<never>(() => {});
const config = {
  gateway_url: "https://ai.congty.com.vn",
  config_path: "config.json",
  locked: true,
};
const account = {
  name: "Nguyễn Thị Minh Anh",
  username: "anh.nguyen@congty.com.vn",
  kind: "company",
};
const user = {
  models: [{ id: "m1", label: "Cân bằng — nhanh và chính xác" }],
  default_model: "m1",
  features: { projects: true, memory: true, web_search: true, share: true },
  connections: { available: [{ provider: "google" }], connected: [], company_m365: true },
  month_spent_usd: 3.2,
  budget_usd: 20,
};

const conversation = {
  id: "c1",
  title: "Báo cáo doanh thu quý 3",
  model: "m1",
  updated_at: 2,
  messages: [
    { role: "user", content: "Tóm tắt doanh thu quý 3 và cho mình đoạn mã tính tổng." },
    {
      role: "assistant",
      content:
        "Doanh thu quý 3 tăng **12 %** so với quý 2.\n\n```python\ntong = sum(doanh_thu)\n```",
    },
  ],
};

const base = {
  gateway_locked: () => true,
  get_config: () => config,
  auth_status: () => account,
  get_me: () => user,
  list_conversations: () => [
    { id: "c1", title: "Báo cáo doanh thu quý 3", updated_at: 2, project_id: null },
    { id: "c2", title: "Soạn thư mời hội thảo", updated_at: 1, project_id: null },
  ],
  list_projects: () => [],
  load_conversation: () => conversation,
  check_update: () => null,
  server_info: () => ({
    company: { client_id: "c" },
    personal: { registration: "open", password_reset: true },
    company_name: "Công ty ABC",
  }),
};

const scenes: Record<string, Partial<typeof base>> = {
  loading: { get_config: never },
  "connection-error": {
    get_config: () =>
      Promise.reject(
        "Không kết nối được https://ai.congty.com.vn. Kiểm tra lại địa chỉ hoặc mạng.",
      ),
  },
  setup: {
    gateway_locked: () => false,
    get_config: () => Promise.reject("Tệp cấu hình không hợp lệ: thiếu gateway_url"),
  },
  signin: { auth_status: () => null },
  "signin-personal": {
    auth_status: () => null,
    server_info: () => ({
      company: null,
      personal: { registration: "approval", password_reset: true },
    }),
  },
  welcome: {},
  update: { check_update: () => ({ version: "0.8.0", notes: "Sửa lỗi và cải thiện tốc độ." }) },
  "copy-failed": {},
};

const scene = location.hash.slice(1);
if (scene === "copy-failed") {
  // A web view that refuses the clipboard: the copy button says so in the notice bar.
  const refuse = () =>
    Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
  Object.defineProperty(navigator, "clipboard", { value: { writeText: refuse } });
}
installFakeBridge({ ...base, ...(scenes[scene] ?? {}) });
await import("../../src/main");
