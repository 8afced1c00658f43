import { render, screen } from "@testing-library/react";
import { installFakeBridge } from "../test/fakeBridge";
import { App } from "./App";
import { AppProvider } from "./appContext";
import { createAppStore } from "./store";

it("smoke", async () => {
  installFakeBridge({
    gateway_locked: () => true,
    get_config: () => ({
      gateway_url: "https://ai.congty.com.vn",
      config_path: "/c",
      locked: true,
    }),
    auth_status: () => null,
    server_info: () => ({ company: { client_id: "x" }, personal: {} }),
  });
  render(
    <AppProvider store={createAppStore(null)}>
      <App />
    </AppProvider>,
  );
  expect(await screen.findByText("Tài khoản công ty")).toBeInTheDocument();
});
