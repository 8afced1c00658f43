// The longest main-thread task of a page's renderer in a Chromium trace, and where its time went.
// Shared by the render benchmarks: bench/desktop/open-long.mjs and ui/bench/run.mjs.

/** A scheduler's task, as the "toplevel" category records it (the name differs between engines). */
const isTask = (e) => e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask";

/**
 * Thread time: on a shared machine a task's wall time also counts the time the thread waited for a
 * processor; its thread time is the work it did.
 */
const cpu = (e) => e.tdur ?? e.dur;

/** The renderer main threads of a trace, as "pid:tid" keys. */
export function mainThreads(events) {
  return new Set(
    events
      .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
}

/**
 * What a traced event was: the script a call ran (its function and file), how many elements a
 * style recalculation styled (the whole answer, or only the new part), else its name.
 */
function label(e) {
  const data = e.args?.data ?? e.args?.beginData ?? {};
  // A script's call names its function; a parse of HTML names the page too, but is no script.
  if (data.functionName !== undefined || e.name === "EvaluateScript") {
    const file = (data.url ?? "").split("/").at(-1).split("?")[0];
    const where = file ? `${file}:${data.lineNumber ?? "?"}` : "";
    return `${e.name} ${data.functionName || "(anonymous)"}${where ? `@${where}` : ""}`;
  }
  const elements = e.args?.elementCount ?? e.args?.endData?.elementCount;
  return elements === undefined ? e.name : `${e.name} (${elements} elements)`;
}

/**
 * The longest top-level task (by thread time, ms) of the busiest renderer main thread in `events`,
 * with its wall time and where its time went: the outermost timeline events inside it, summed by
 * what they were (`inside`, thread time in ms). An event that holds nearly all of its parent's time
 * (a message that runs the page's script) is opened in turn, to show the work itself.
 */
export function longestTask(events) {
  const main = mainThreads(events);
  const onMain = events.filter((e) => e.ph === "X" && main.has(`${e.pid}:${e.tid}`));
  const tasks = onMain.filter(isTask);
  const longest = tasks.reduce((a, b) => (cpu(b) > (a ? cpu(a) : -1) ? b : a), null);
  if (!longest) return { ms: 0, wallMs: 0, inside: {} };
  const thread = `${longest.pid}:${longest.tid}`;
  const sameThread = onMain.filter((e) => `${e.pid}:${e.tid}` === thread);
  const outermost = (parent) => {
    const end = parent.ts + parent.dur;
    const found = [];
    let reached = parent.ts;
    const within = sameThread
      .filter((x) => x !== parent && !isTask(x) && x.ts >= parent.ts && x.ts + x.dur <= end)
      .sort((x, y) => x.ts - y.ts || y.dur - x.dur);
    for (const e of within) {
      if (e.ts < reached) continue;
      found.push(e);
      reached = e.ts + e.dur;
    }
    return found;
  };
  let parts = outermost(longest);
  for (let depth = 0; depth < 6 && parts.length > 0; depth++) {
    const biggest = parts.reduce((x, y) => (cpu(y) > cpu(x) ? y : x));
    if (cpu(biggest) < 0.9 * cpu(longest)) break;
    const deeper = outermost(biggest);
    if (deeper.length === 0) break;
    parts = deeper;
  }
  const inside = {};
  for (const e of parts) inside[label(e)] = (inside[label(e)] ?? 0) + cpu(e) / 1000;
  return { ms: cpu(longest) / 1000, wallMs: longest.dur / 1000, inside };
}

/** The biggest parts of `inside` as "what 12, what 3" (ms). */
export function describeInside(inside, count = 5) {
  return Object.entries(inside)
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, spent]) => `${name} ${spent.toFixed(0)}`)
    .join(", ");
}
