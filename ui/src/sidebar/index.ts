// What the shell takes from the sidebar.
export { Sidebar, ProjectsDialogHost } from "./Sidebar";
export {
  refreshConversations,
  refreshProjects,
  openConversation,
  newConversation,
  removeConversation,
} from "./operations";
