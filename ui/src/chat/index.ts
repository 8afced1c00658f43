// What the shell takes from the chat view.
export { ChatView, ChatComposer } from "./ChatView";
export { attachPaths } from "./attach";
