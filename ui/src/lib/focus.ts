// Where the keyboard focus goes: the controls that can take it, the open modals (which own the keys
// and hide the rest of the window from assistive technology), and the keeper that brings the focus
// back to where the user works when the control holding it is removed, disabled or hidden. Without
// it the focus falls to the page, and Escape, Tab and typing stop reaching the interface.
//
// Markup that guides the keeper (read from the lost control and from the parts around it, as they
// were when it took the focus):
// - `data-focus-key="K"`: the same control in another state or place (the expanded and collapsed
//   sidebar's toggle, "Ngắt kết nối" and the "Kết nối" that replaces it, a row in the drawer and in
//   the wide sidebar). The focus goes to another control with the same key.
// - `data-focus-list`: a list whose item lost the focus; it goes to the item now in its place, else
//   to the one before it.
// - `data-focus-fallback="K1 K2"`: keys to try next, the first control able to take the focus wins.
// - `data-autofocus`: the control of a part (a dialog) that takes the focus first.

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]';

/** Whether the engine lays the page out at all (component tests run without layout). */
function hasLayout(): boolean {
  return document.documentElement.getClientRects().length > 0;
}

/**
 * Whether `el` can take the focus now: connected, not disabled (a control in a disabled fieldset is
 * disabled too), shown, and not in a part made inert behind a modal.
 */
export function canTakeFocus(el: Element | null | undefined): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  if (el.matches(":disabled") || el.closest("[inert]") !== null) return false;
  return el.getClientRects().length > 0 || !hasLayout();
}

/** The controls of `root` that Tab reaches, in order. */
export function focusables(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.getAttribute("tabindex") !== "-1" && canTakeFocus(el),
  );
}

/** Focuses the first of `candidates` that takes the focus; false when none did. */
export function focusFirst(candidates: Iterable<Element | null | undefined>): boolean {
  for (const el of candidates) {
    if (!(el instanceof HTMLElement) || !canTakeFocus(el)) continue;
    el.focus();
    if (document.activeElement === el) return true;
  }
  return false;
}

/**
 * Where the focus goes inside `place`: its control marked `data-autofocus`, else its first control,
 * else the first element that only takes the focus from code (a status that replaced a button).
 */
export function focusTarget(place: HTMLElement): HTMLElement | null {
  const marked = place.querySelector<HTMLElement>("[data-autofocus]");
  if (marked && canTakeFocus(marked)) return marked;
  const first = focusables(place)[0];
  if (first) return first;
  return (
    Array.from(place.querySelectorAll<HTMLElement>('[tabindex="-1"]')).find(canTakeFocus) ?? null
  );
}

function byKey(scope: ParentNode, key: string): HTMLElement[] {
  return Array.from(scope.querySelectorAll<HTMLElement>(`[data-focus-key="${CSS.escape(key)}"]`));
}

/** Focuses the control named `key` (in the open modal, if one is); false when none took it. */
export function focusKey(key: string): boolean {
  return focusFirst(byKey(topModal() ?? document, key));
}

// ---- Modals ----

interface Modal {
  root: HTMLElement;
  /** The elements around the modal that this modal made inert, to be given back when it closes. */
  hidden: HTMLElement[];
}

/** The open modals, the latest last: only that one answers Tab and Escape. */
const modals: Modal[] = [];

/** Whether a dialog or the drawer is open: the keys and the focus then belong to it. */
export function modalOpen(): boolean {
  return modals.length > 0;
}

/** The latest open modal's element, or null. */
export function topModal(): HTMLElement | null {
  return modals[modals.length - 1]?.root ?? null;
}

/**
 * Registers `root` as the open modal. Everything beside it (the siblings of it and of each of its
 * ancestors up to the page) becomes inert and hidden from assistive technology until it closes, so
 * neither a screen reader's browse mode nor a click reaches the controls behind it.
 */
export function openModal(root: HTMLElement): void {
  const hidden: HTMLElement[] = [];
  for (let el: HTMLElement | null = root; el && el !== document.body; el = el.parentElement) {
    const parent: HTMLElement | null = el.parentElement;
    if (!parent) break;
    for (const sibling of Array.from(parent.children)) {
      if (sibling === el || !(sibling instanceof HTMLElement)) continue;
      if (sibling.hasAttribute("inert") || sibling.tagName === "SCRIPT") continue;
      sibling.setAttribute("inert", "");
      sibling.setAttribute("aria-hidden", "true");
      hidden.push(sibling);
    }
  }
  modals.push({ root, hidden });
}

/** Ends the modal of `root`: what it made inert comes back. */
export function closeModal(root: HTMLElement): void {
  const at = modals.findIndex((m) => m.root === root);
  if (at < 0) return;
  const [modal] = modals.splice(at, 1);
  for (const el of modal.hidden) {
    el.removeAttribute("inert");
    el.removeAttribute("aria-hidden");
  }
}

// ---- The keeper ----

/** The focused control and the parts around it, nearest first, as they were when it took the focus. */
interface Held {
  el: HTMLElement;
  /** `el` and its ancestors, each with its place among its parent's children at the time. */
  chain: { el: HTMLElement; index: number }[];
}

let held: Held | null = null;
/**
 * A control that lost the focus but is still there or has a twin (disabled while its action runs):
 * the modal `at` holds the focus meanwhile, and the control or what replaces it gets it back.
 */
let waiting: { lost: Held; at: HTMLElement } | null = null;
/** Set while the keeper moves the focus itself. */
let moving = false;
let installed = 0;
let uninstall: (() => void) | null = null;

function record(el: HTMLElement): Held {
  const chain: Held["chain"] = [];
  for (let at: HTMLElement | null = el; at && at !== document.body; at = at.parentElement) {
    const parent = at.parentElement;
    chain.push({ el: at, index: parent ? Array.prototype.indexOf.call(parent.children, at) : 0 });
  }
  return { el, chain };
}

function move(to: HTMLElement): boolean {
  moving = true;
  try {
    return focusFirst([to]);
  } finally {
    moving = false;
  }
}

/** The item of a list now at the place of the one that went, else the one before it. */
function listNeighbour(list: HTMLElement, index: number): HTMLElement | null {
  const items = Array.from(list.children).filter(
    (child): child is HTMLElement => child instanceof HTMLElement,
  );
  for (let i = Math.min(index, items.length - 1); i >= 0; i--) {
    const target = focusTarget(items[i]);
    if (target) return target;
  }
  return null;
}

/**
 * Focuses `place`'s control for the focus. In a modal, a marked control that is still disabled (the
 * button that replaced the pressed one, until the request ends) gets it once enabled; the modal
 * holds it meanwhile.
 */
function settleIn(place: HTMLElement, modal: HTMLElement | null): boolean {
  const marked = place.querySelector<HTMLElement>("[data-autofocus]");
  if (modal && marked && !canTakeFocus(marked) && move(modal)) {
    waiting = { lost: record(marked), at: modal };
    return true;
  }
  const target = focusTarget(place);
  return target !== null && move(target);
}

/** Moves the focus that `lost` held to where the markup says; see the top of this file. */
function recover(lost: Held): void {
  const modal = topModal();
  const scope: ParentNode = modal ?? document;
  const inScope = (el: Element) => !modal || modal.contains(el);
  const { el, chain } = lost;

  // The same control in its new state or place.
  const key = el.dataset.focusKey;
  let later: HTMLElement | null = el.isConnected && inScope(el) ? el : null;
  if (key) {
    const twins = byKey(scope, key).filter((twin) => twin !== el);
    const ready = twins.find(canTakeFocus);
    if (ready && move(ready)) return;
    later = twins.find((twin) => twin.isConnected) ?? later;
  }
  // A control that will come back (disabled while it works): the modal holds the focus meanwhile,
  // so its keys go on working, and the focus returns to the control once it can take it.
  if (later && modal && move(modal)) {
    waiting = { lost, at: modal };
    return;
  }
  // The list item now in the place of the one that went.
  for (let i = 1; i < chain.length; i++) {
    const part = chain[i].el;
    if (!part.hasAttribute("data-focus-list") || !part.isConnected || !inScope(part)) continue;
    const next = listNeighbour(part, chain[i - 1].index);
    if (next && move(next)) return;
  }
  // The fallbacks declared by the control or the parts around it.
  for (const { el: part } of chain) {
    for (const fallback of (part.dataset.focusFallback ?? "").split(" ").filter(Boolean)) {
      if (byKey(scope, fallback).some((c) => canTakeFocus(c) && move(c))) return;
    }
  }
  // The nearest part still shown (inside the modal), else the modal, else the composer.
  for (const { el: part } of chain) {
    if (part === el || !part.isConnected || !inScope(part) || part === modal) continue;
    if (settleIn(part, modal)) return;
  }
  if (modal) {
    if (!settleIn(modal, modal)) move(modal);
    return;
  }
  byKey(document, "composer").some((c) => canTakeFocus(c) && move(c));
}

/** A control that has lost the focus where it stands: disabled, removed or made inert. */
function gone(el: HTMLElement): boolean {
  return !el.isConnected || el.matches(":disabled") || el.closest("[inert]") !== null;
}

/** Whether the focus has been lost with the control that held it (not moved away by the user). */
function check(): void {
  const active = document.activeElement;
  if (waiting) {
    if (active !== waiting.at) {
      waiting = null;
    } else {
      const { lost } = waiting;
      const key = lost.el.dataset.focusKey;
      if (canTakeFocus(lost.el)) {
        waiting = null;
        move(lost.el);
        return;
      }
      if (!lost.el.isConnected || (key && byKey(waiting.at, key).some(canTakeFocus))) {
        waiting = null;
        recover(lost);
        return;
      }
    }
  }
  if (!held) return;
  // Only what needs no layout is read here: this runs after every change of the page.
  const lostHere = active === held.el && gone(held.el);
  if (active && active !== document.body && !lostHere) return;
  if (!lostHere && canTakeFocus(held.el)) {
    // The control is still there and able: the user put the focus nowhere (a click on the page).
    held = null;
    return;
  }
  const lost = held;
  held = null;
  recover(lost);
}

/**
 * Installs the keeper for the page (once, however many callers). Returns its removal; the last
 * removal uninstalls it.
 */
export function keepFocus(): () => void {
  installed += 1;
  if (installed === 1) {
    const onFocusIn = (event: FocusEvent) => {
      const el = event.target;
      if (!(el instanceof HTMLElement)) return;
      held = record(el);
      if (!moving && waiting && el !== waiting.at) waiting = null;
    };
    // A control disabled or removed while focused loses the focus in a later task (no event in
    // some cases): the changes of the page and a blur are both watched.
    const onFocusOut = () => window.setTimeout(check, 0);
    const observer = new MutationObserver(check);
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["disabled", "hidden", "inert"],
    });
    // Controls hidden by the window's width (the drawer's button, the wide sidebar).
    window.addEventListener("resize", check);
    document.addEventListener("focusin", onFocusIn, true);
    document.addEventListener("focusout", onFocusOut, true);
    const active = document.activeElement;
    if (active instanceof HTMLElement && active !== document.body) held = record(active);
    uninstall = () => {
      observer.disconnect();
      window.removeEventListener("resize", check);
      document.removeEventListener("focusin", onFocusIn, true);
      document.removeEventListener("focusout", onFocusOut, true);
      held = null;
      waiting = null;
    };
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    installed -= 1;
    if (installed === 0) uninstall?.();
  };
}
