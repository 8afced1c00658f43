import { createRoot } from "react-dom/client";
import "./lib/styles.css";
import { App } from "./shell/App";
import { AppProvider } from "./state/appContext";
import { createAppStore } from "./state/store";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <AppProvider store={createAppStore()}>
      <App />
    </AppProvider>,
  );
}
