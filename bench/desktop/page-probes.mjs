// Probes run inside a page (passed as source to page.evaluate, so each stands alone).
//
// installPaintProbe: watches `selector`'s text for the numbered pieces " wN" and records, for
// each N, when the frame showing it was painted (requestAnimationFrame after the change, then the
// task after that frame), in milliseconds since the Unix epoch. Read back `window.__painted`.
export function installPaintProbe(selector) {
  // performance.timeOrigin may sit a little off the wall clock the stand-in uses: calibrate once.
  const offsets = [];
  for (let i = 0; i < 50; i++)
    offsets.push(Date.now() - (performance.timeOrigin + performance.now()));
  offsets.sort((a, b) => a - b);
  const offset = offsets[25] + 0.5; // Date.now() truncates to the millisecond
  const painted = (window.__painted = []);
  let seen = -1;
  const check = () => {
    const el = [...document.querySelectorAll(selector)].at(-1);
    if (!el) return;
    const tail = el.textContent.slice(-400);
    const numbers = [...tail.matchAll(/\bw(\d+)\b/g)];
    if (numbers.length === 0) return;
    const last = Number(numbers.at(-1)[1]);
    if (last <= seen) return;
    const from = seen + 1;
    seen = last;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const at = performance.timeOrigin + performance.now() + offset;
        for (let n = from; n <= last; n++) painted[n] = at;
      };
      channel.port2.postMessage(0);
    });
  };
  new MutationObserver(check).observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
  });
}

/**
 * Records in `window.__pressed` when the page received the latest mouse press or key press (the
 * event's own time stamp), in milliseconds since the Unix epoch.
 */
export function installPressProbe() {
  const offsets = [];
  for (let i = 0; i < 50; i++)
    offsets.push(Date.now() - (performance.timeOrigin + performance.now()));
  offsets.sort((a, b) => a - b);
  const offset = offsets[25] + 0.5;
  const note = (event) => (window.__pressed = performance.timeOrigin + event.timeStamp + offset);
  window.addEventListener("mousedown", note, true);
  window.addEventListener("keydown", note, true);
}
