// Hand-over placeholder of the chat view: shows the conversation as plain text and a composer
// without sending. The chat part replaces this file (see ../shell/README.md).
import { useApp } from "../shell/appContext";

export function ChatComposer({ placeholder }: { placeholder: string }) {
  const { state, store } = useApp();
  return (
    <textarea
      className="field"
      aria-label="Tin nhắn"
      rows={2}
      placeholder={placeholder}
      value={state.composerText}
      onChange={(event) => store.set({ composerText: event.target.value })}
    />
  );
}

export function ChatView() {
  const { state } = useApp();
  return (
    <div className="welcome">
      <div className="welcome-inner">
        {(state.conversation?.messages ?? []).map((message, index) => (
          <p key={index}>
            <strong>{message.role}</strong>
          </p>
        ))}
        {state.failure && <div className="error-box">{state.failure}</div>}
        <ChatComposer placeholder="Trả lời…" />
      </div>
    </div>
  );
}
