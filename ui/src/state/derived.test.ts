import type { Conversation, ProjectSummary } from "../lib/types";
import { budgetPercent, currentProject } from "./derived";

describe("budgetPercent", () => {
  it.each([
    ["no user record", null, 0],
    ["half spent", { month_spent_usd: 5, budget_usd: 10 }, 50],
    ["over budget is capped", { month_spent_usd: 30, budget_usd: 10 }, 100],
    ["a zero budget with spending", { month_spent_usd: 0.5, budget_usd: 0 }, 100],
    ["a zero budget without spending", { month_spent_usd: 0, budget_usd: 0 }, 0],
    ["a tiny spend on a zero budget", { month_spent_usd: 0.001, budget_usd: 0 }, 10],
  ])("%s", (_name, user, expected) => {
    expect(budgetPercent(user)).toBeCloseTo(expected);
  });
});

describe("currentProject", () => {
  const projects: ProjectSummary[] = [
    { id: "p1", name: "Báo cáo", instructions: "", file_names: [], updated_at: 0 },
  ];
  const conv = (project_id?: string): Conversation => ({
    id: "c",
    title: "t",
    model: "m",
    updated_at: 0,
    messages: [],
    ...(project_id ? { project_id } : {}),
  });
  it.each([
    ["a new conversation takes the pending project", null, "p1", "p1"],
    ["an open conversation takes its own project", conv("p1"), null, "p1"],
    ["an open conversation ignores the pending project", conv(), "p1", null],
    ["a deleted project is not shown", conv("gone"), null, null],
  ])("%s", (_name, conversation, pending, expected) => {
    expect(currentProject(conversation, pending, projects)?.id ?? null).toBe(expected);
  });
});
