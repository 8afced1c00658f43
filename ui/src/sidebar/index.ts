// What the shell takes from the sidebar.
export { Sidebar } from "./Sidebar";
export { ProjectsDialogHost } from "./ProjectsDialog";
export {
  refreshConversations,
  refreshProjects,
  openConversation,
  newConversation,
  removeConversation,
} from "./operations";
