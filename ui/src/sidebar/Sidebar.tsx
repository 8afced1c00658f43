// Hand-over placeholder of the sidebar: new conversation, the history and sign-out. The sidebar part
// replaces this file (see ../shell/README.md).
import { IconLogOut, IconNew } from "../lib/icons";
import { useApp } from "../shell/appContext";
import { logOut } from "../shell/rootOps";
import { newConversation, openConversation } from "./operations";

export function Sidebar() {
  const { state, store } = useApp();
  return (
    <nav aria-label="Điều hướng" style={{ padding: 12 }}>
      <p className="serif" style={{ fontSize: 20, marginBottom: 8 }}>
        Veltrim
      </p>
      <button type="button" className="btn btn-ghost" onClick={() => newConversation(store)}>
        <IconNew /> Đoạn chat mới
      </button>
      <ul style={{ listStyle: "none", padding: 0 }}>
        {state.conversations.map((c) => (
          <li key={c.id}>
            <button
              type="button"
              className="btn-link"
              onClick={() => void openConversation(store, c.id)}
            >
              {c.title}
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className="btn btn-ghost" onClick={() => void logOut(store)}>
        <IconLogOut /> Đăng xuất
      </button>
    </nav>
  );
}

/** The projects dialog, connected to the root state; renders nothing while closed. */
export function ProjectsDialogHost() {
  return null;
}
