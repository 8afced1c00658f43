// What the shell takes from the chat view.
export { ChatView } from "./ChatView";
export { ChatComposer } from "./Composer";
export { attachPaths } from "./attach";
