// What the shell takes from the sidebar.
export { Sidebar } from "./Sidebar";
export { ProjectsDialogHost } from "./ProjectsDialog";
export { RenameField } from "./RenameField";
