import type { Conversation, ProjectSummary } from "../lib/types";
import { budgetPercent, currentProject, greeting, shownTitle } from "./helpers";
import { reconcileModel } from "./rootOps";

describe("greeting", () => {
  it.each([
    [0, "Nguyễn Văn An", "Chào buổi sáng, An"],
    [10, "An", "Chào buổi sáng, An"],
    [11, "Trần Thị  Bích ", "Chào buổi trưa, Bích"],
    [13, "", "Chào buổi trưa, bạn"],
    [14, "   ", "Chào buổi chiều, bạn"],
    [17, "Lê Minh", "Chào buổi chiều, Minh"],
    [18, "Lê Minh", "Chào buổi tối, Minh"],
    [23, "Hoa", "Chào buổi tối, Hoa"],
  ])("at %i h for %j", (hour, name, expected) => {
    expect(greeting(hour, name)).toBe(expected);
  });
});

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

describe("reconcileModel", () => {
  const user = {
    models: [
      { id: "a", label: "A" },
      { id: "b", label: "B" },
    ],
    default_model: "b",
  };
  it.each([
    ["a listed stored model is kept", "a", "a"],
    ["a model no longer listed is replaced by the default", "gone", "b"],
    ["no stored model takes the default", "", "b"],
  ])("%s", (_name, model, expected) => {
    expect(reconcileModel(model, user)).toBe(expected);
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

describe("shownTitle", () => {
  it.each([
    ["Kế hoạch quý 3", "Kế hoạch quý 3"],
    ["Tóm tắt…", "Tóm tắt…"],
    // A cut right after typed dots, an ellipsis or a blank ends in one ellipsis.
    ["Tóm tắt giúp mình...…", "Tóm tắt giúp mình…"],
    ["Tóm tắt giúp mình……", "Tóm tắt giúp mình…"],
    ["đề xuất …", "đề xuất…"],
    // Dots the user typed at the end of an uncut title stay.
    ["Còn nữa...", "Còn nữa..."],
    ["Version 1.2…", "Version 1.2…"],
    ["…", "…"],
  ])("%j → %j", (title, shown) => {
    expect(shownTitle(title)).toBe(shown);
  });
});
