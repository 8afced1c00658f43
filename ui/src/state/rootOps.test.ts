import { reconcileModel } from "./rootOps";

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
