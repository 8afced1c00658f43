// What the shell takes from the panels: every panel of the main screen, connected to the root state.
// Hand-over placeholder; the panels part replaces it (see ../shell/README.md).
export function PanelsHost() {
  return null;
}
