import { createRoot } from "react-dom/client";
import "./lib/styles.css";
import { App } from "./shell/App";
import { AppProvider } from "./shell/appContext";
import { createAppStore } from "./shell/store";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <AppProvider store={createAppStore()}>
      <App />
    </AppProvider>,
  );
}
