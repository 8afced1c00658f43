// Long content shown from its end first: the list of turns opens at its end, so the part on screen
// is drawn in the first task and what lies above it is added a step at a time, one task a frame, until
// all is there (then search in the page finds all of it). Without it, opening a conversation with a
// 200 KB answer or hundreds of turns was one main-thread task of half a second or more.
import { useEffect, useState } from "react";

/**
 * The index of the first of `count` items to show: at first only the last `first` of them, then
 * `step` more at each task until it reaches 0. A new `resetKey` (another conversation, another
 * text) starts again from the end; items added at the end keep what is shown. `upTo` is an
 * item to show at once with all below it (where a search match is, which is scrolled to).
 */
export function useRevealFromEnd(
  count: number,
  resetKey: unknown,
  first: number,
  step: number,
  upTo = Infinity,
): number {
  const startOf = (from: number) => Math.max(0, Math.min(from, upTo));
  const [state, setState] = useState({ key: resetKey, start: startOf(count - first) });
  let start = state.start;
  if (state.key !== resetKey || start > startOf(start)) {
    // Derived during render (not in an effect) so the first paint already shows what it should.
    start = startOf(state.key !== resetKey ? count - first : start);
    setState({ key: resetKey, start });
  }
  useEffect(() => {
    if (start === 0) return undefined;
    // Each step waits for a frame: the list is scrolled to its end in the next frame, and a step
    // taken before it added its items at the top of the view, on screen, where they were laid out
    // at once (a step of the 200 KB answer so was a task of 60 to 100 ms instead of a few).
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(
        () =>
          setState((s) => (s.key === resetKey ? { ...s, start: Math.max(0, s.start - step) } : s)),
        0,
      );
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [start, resetKey, step]);
  return Math.min(start, count);
}
