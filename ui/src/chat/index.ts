// What the shell and the share panel take from the chat view.
export { ChatView } from "./ChatView";
export { ChatComposer } from "./Composer";
export { attachPaths } from "./attach";
export { toShareMessages, toTurns, type ShareMessage, type Turn } from "./logic";
export type { StreamSplitter } from "./markdown";
