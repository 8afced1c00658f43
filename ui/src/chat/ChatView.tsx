// The chat view of a conversation with messages: the list of turns, then the composer.
import { memo } from "react";
import { ChatComposer } from "./Composer";
import { MessageList } from "./MessageList";
import "./chat.css";

export const ChatView = memo(function ChatView() {
  return (
    <section className="chat-view" aria-label="Hội thoại">
      <MessageList />
      <div className="chat-bottom">
        <ChatComposer placeholder="Trả lời…" />
      </div>
    </section>
  );
});
