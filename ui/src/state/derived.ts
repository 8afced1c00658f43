// Values computed from the root state, read by more than one part of the interface.
import type { Conversation, ProjectSummary, UserRecord } from "../lib/types";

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
