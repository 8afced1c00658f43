import { afterEach, describe, expect, it, vi } from "vitest";
import { IDLE_FALLBACK_MS, runWhenIdle } from "./warmUp";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("runWhenIdle", () => {
  it("runs one step per idle period, stops when asked and resumes where it stopped", () => {
    const idle: (() => void)[] = [];
    vi.stubGlobal("requestIdleCallback", (run: () => void) => idle.push(run));
    vi.stubGlobal("cancelIdleCallback", (id: number) => {
      idle[id - 1] = () => {
        throw new Error("a cancelled callback ran");
      };
    });
    const ran: number[] = [];
    const queue = [0, 1, 2].map((n) => () => void ran.push(n));
    const done = vi.fn();

    const stop = runWhenIdle(queue, done);
    idle[0]();
    expect(ran).toEqual([0]);
    idle[1]();
    expect(ran).toEqual([0, 1]);
    stop();
    expect(idle).toHaveLength(3);
    expect(() => idle[2]()).toThrow("cancelled");
    expect(queue).toHaveLength(1);

    runWhenIdle(queue, done);
    idle[3]();
    expect(ran).toEqual([0, 1, 2]);
    expect(done).not.toHaveBeenCalled();
    idle[4]();
    expect(done).toHaveBeenCalledTimes(1);
    expect(idle).toHaveLength(5);
  });

  it("falls back to timers without idle callbacks", () => {
    vi.useFakeTimers();
    vi.stubGlobal("requestIdleCallback", undefined);
    const step = vi.fn();
    const done = vi.fn();
    runWhenIdle([step], done);
    vi.advanceTimersByTime(IDLE_FALLBACK_MS - 1);
    expect(step).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(step).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(IDLE_FALLBACK_MS);
    expect(done).toHaveBeenCalledTimes(1);
  });
});
