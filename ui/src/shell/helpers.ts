// Small pure rules of the main screen.
import type { Conversation, ProjectSummary, UserRecord } from "../lib/types";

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

/** Share of the monthly budget spent, 0 to 100; 0 while the user record is missing. */
export function budgetPercent(user: UserRecord | null): number {
  if (!user) return 0;
  const spent = user.month_spent_usd ?? 0;
  const budget = user.budget_usd ?? 0;
  return Math.min(100, (spent / Math.max(budget, 0.01)) * 100);
}

/** The project the shown conversation belongs to, when it is still in the project list. */
export function currentProject(
  conversation: Conversation | null,
  pendingProject: string | null,
  projects: ProjectSummary[],
): ProjectSummary | null {
  const id = conversation ? (conversation.project_id ?? null) : pendingProject;
  if (!id) return null;
  return projects.find((p) => p.id === id) ?? null;
}

/**
 * A conversation title as the top bar shows it: a cut title ends with "…", and when the cut fell
 * after dots or an ellipsis the user typed (or after a blank), the end would read "...…" or " …";
 * the run ends in one "…" instead.
 */
export function shownTitle(title: string): string {
  return title.replace(/[\s.…]*…$/u, "…");
}
