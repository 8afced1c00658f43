// Small pure rules of the main screen.

/** The welcome greeting for a local hour (0–23) and the account's name. */
export function greeting(hour: number, name: string): string {
  const part =
    hour < 11
      ? "Chào buổi sáng"
      : hour < 14
        ? "Chào buổi trưa"
        : hour < 18
          ? "Chào buổi chiều"
          : "Chào buổi tối";
  const words = name.split(/\s+/).filter((w) => w !== "");
  return `${part}, ${words.length > 0 ? words[words.length - 1] : "bạn"}`;
}

/**
 * A conversation title as the top bar shows it: a cut title ends with "…", and when the cut fell
 * after dots or an ellipsis the user typed (or after a blank), the end would read "...…" or " …";
 * the run ends in one "…" instead.
 */
export function shownTitle(title: string): string {
  return title.replace(/[\s.…]*…$/u, "…");
}
