// Shared controls in the common look (styles.css).
import {
  forwardRef,
  useCallback,
  useEffect,
  useId,
  useRef,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";

export type ButtonVariant = "default" | "primary" | "ghost" | "link";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  small?: boolean;
  block?: boolean;
  danger?: boolean;
}

/** A button; `type` defaults to "button" so that it never submits a form by accident. */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "default", small, block, danger, className, type = "button", ...rest },
  ref,
) {
  const classes = [
    variant === "link" ? "btn-link" : "btn",
    variant === "primary" && "btn-primary",
    variant === "ghost" && "btn-ghost",
    small && "btn-small",
    block && "btn-block",
    danger && "btn-danger",
    className,
  ]
    .filter(Boolean)
    .join(" ");
  return <button ref={ref} type={type} className={classes} {...rest} />;
});

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  /** Visible label above the field; without one, pass `aria-label`. */
  label?: ReactNode;
}

/** A full-width text field, optionally with a visible label tied to it. */
export const TextField = forwardRef<HTMLInputElement, TextFieldProps>(function TextField(
  { label, id, className, ...rest },
  ref,
) {
  const generated = useId();
  const fieldId = id ?? generated;
  const input = (
    <input
      ref={ref}
      id={fieldId}
      className={["field", className].filter(Boolean).join(" ")}
      {...rest}
    />
  );
  if (label === undefined) return input;
  return (
    <div className="field-row">
      <label className="field-label" htmlFor={fieldId}>
        {label}
      </label>
      {input}
    </div>
  );
});

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/**
 * Where the focus goes inside `place`: the control marked `data-autofocus`, else the first control,
 * else the first element that only takes the focus from code (a status that replaced a button).
 */
function focusTarget(place: HTMLElement): HTMLElement | null {
  return (
    place.querySelector<HTMLElement>("[data-autofocus]") ??
    focusables(place)[0] ??
    place.querySelector<HTMLElement>('[tabindex="-1"]')
  );
}

/** The open modals, the latest last: only that one answers Tab and Escape. */
const modals: HTMLElement[] = [];

/** Whether a dialog or the drawer is open: the keys and the focus then belong to it. */
export function modalOpen(): boolean {
  return modals.length > 0;
}

/**
 * Makes `ref` modal while mounted: its control marked `data-autofocus` (else its first control)
 * takes the focus; Tab and Shift+Tab go round its controls and bring a focus that is outside back
 * in; Escape anywhere runs `onClose`. When the focused control disappears (a button replaced by
 * the result of pressing it), the focus moves to what took its place. On unmount the focus goes
 * back where it was.
 */
export function useModal(ref: RefObject<HTMLElement | null>, onClose: () => void): void {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    const root = ref.current;
    if (!root) return undefined;
    modals.push(root);
    const previous = document.activeElement as HTMLElement | null;

    // The parts around the focused control, nearest first: one of them is still shown after the
    // control itself has gone.
    let around: HTMLElement[] = [];
    const onFocusIn = (event: FocusEvent) => {
      around = [];
      for (let el = event.target as HTMLElement | null; el && el !== root; el = el.parentElement)
        around.push(el);
    };
    root.addEventListener("focusin", onFocusIn);
    (focusTarget(root) ?? root).focus();
    // A control that is removed, or disabled while its action runs, drops the focus to the page.
    // A disabled one gets it back once it is enabled again; for a removed one it goes to the
    // marked or first control of the nearest part still shown. A marked control that is still
    // disabled refuses it, and the change that enables it brings it there.
    const observer = new MutationObserver(() => {
      const active = document.activeElement;
      if (active && active !== document.body) return;
      const [lost, ...parts] = around;
      if (lost?.isConnected) {
        if (lost.matches(FOCUSABLE)) lost.focus();
        return;
      }
      const place = parts.find((el) => el.isConnected);
      ((place && focusTarget(place)) ?? focusTarget(root) ?? root).focus();
    });
    observer.observe(root, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["disabled"],
    });

    const onKey = (event: KeyboardEvent) => {
      if (modals[modals.length - 1] !== root || event.defaultPrevented) return;
      if (event.key === "Escape") {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== "Tab") return;
      const items = focusables(root);
      const active = document.activeElement;
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const head = items[0];
      const tail = items[items.length - 1];
      if (event.shiftKey && (active === head || !root.contains(active))) {
        event.preventDefault();
        tail.focus();
      } else if (!event.shiftKey && (active === tail || !root.contains(active))) {
        event.preventDefault();
        head.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      modals.splice(modals.indexOf(root), 1);
      observer.disconnect();
      root.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("keydown", onKey);
      if (previous && document.contains(previous)) previous.focus();
    };
  }, [ref]);
}

export interface DialogProps {
  /** Names the dialog for assistive technology; shown as its heading unless `heading` is false. */
  title: string;
  heading?: boolean;
  onClose: () => void;
  children: ReactNode;
  className?: string;
}

/** A modal dialog over a dimmed backdrop (see `useModal` for the keys and the focus). */
export function Dialog({ title, heading = true, onClose, children, className }: DialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useModal(ref, onClose);
  return (
    <div className="dialog-backdrop">
      <div
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-labelledby={heading ? titleId : undefined}
        aria-label={heading ? undefined : title}
        tabIndex={-1}
        className={["dialog", className].filter(Boolean).join(" ")}
      >
        {heading && <h2 id={titleId}>{title}</h2>}
        {children}
      </div>
    </div>
  );
}

const MENU_ITEMS = '[role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"]';

/** The items of a menu that can take the focus, in order. */
function menuItems(menu: HTMLElement): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>(MENU_ITEMS)).filter(
    (item) => !(item as HTMLButtonElement).disabled,
  );
}

export interface MenuOptions {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** A mouse press outside this element closes the menu; it holds the menu's button. */
  area: RefObject<HTMLElement | null>;
}

export interface Menu {
  /** Spread on the button that opens the menu. */
  buttonProps: {
    ref: RefObject<HTMLButtonElement>;
    "aria-haspopup": "menu";
    "aria-expanded": boolean;
    onClick: () => void;
    onKeyDown: (event: ReactKeyboardEvent) => void;
  };
  /** Spread on the menu's element (role "menu"). */
  menuProps: {
    ref: RefObject<HTMLDivElement>;
    role: "menu";
    tabIndex: -1;
    onKeyDown: (event: ReactKeyboardEvent) => void;
  };
  /** Closes the menu and gives the focus back to its button. */
  close: () => void;
}

/**
 * A menu button and its menu, for the keyboard as well as the mouse: opening moves the focus to the
 * first item (the checked one of a choice list; the last after ArrowUp on the button), ArrowUp and
 * ArrowDown go round the items, Home and End jump to either end, Escape closes the menu and gives
 * the focus back to the button, Tab closes it and goes on. A mouse press outside `area` closes it.
 */
export function useMenu({ open, onOpenChange, area }: MenuOptions): Menu {
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const change = useRef(onOpenChange);
  const startAtEnd = useRef(false);
  useEffect(() => {
    change.current = onOpenChange;
  });

  const focusItem = useCallback((pick: (items: HTMLElement[]) => HTMLElement | undefined) => {
    const root = menu.current;
    if (!root) return;
    // With every item disabled the menu itself holds the focus, so Escape still closes it.
    (pick(menuItems(root)) ?? root).focus();
  }, []);

  useEffect(() => {
    if (!open) return;
    const atEnd = startAtEnd.current;
    startAtEnd.current = false;
    focusItem((items) =>
      atEnd
        ? items[items.length - 1]
        : (items.find(
            (item) =>
              item.getAttribute("role") === "menuitemradio" &&
              item.getAttribute("aria-checked") === "true",
          ) ?? items[0]),
    );
  }, [open, focusItem]);

  useEffect(() => {
    if (!open) return undefined;
    const onPointer = (event: MouseEvent) => {
      if (area.current && !area.current.contains(event.target as Node)) change.current(false);
    };
    document.addEventListener("mousedown", onPointer);
    return () => document.removeEventListener("mousedown", onPointer);
  }, [area, open]);

  const close = useCallback(() => {
    change.current(false);
    button.current?.focus();
  }, []);

  const onButtonKey = (event: ReactKeyboardEvent) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const atEnd = event.key === "ArrowUp";
    if (open) {
      focusItem((items) => (atEnd ? items[items.length - 1] : items[0]));
    } else {
      startAtEnd.current = atEnd;
      change.current(true);
    }
  };

  const onMenuKey = (event: ReactKeyboardEvent) => {
    const items = menu.current ? menuItems(menu.current) : [];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const move = (index: number) => {
      event.preventDefault();
      items[(index + items.length) % items.length]?.focus();
    };
    switch (event.key) {
      case "ArrowDown":
        move(at + 1);
        break;
      case "ArrowUp":
        move(at < 0 ? -1 : at - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(-1);
        break;
      case "Escape":
        // The menu's Escape only: a dialog or a running answer around it stays as it is.
        event.preventDefault();
        event.stopPropagation();
        close();
        break;
      case "Tab":
        change.current(false);
        break;
      default:
        break;
    }
  };

  return {
    buttonProps: {
      ref: button,
      "aria-haspopup": "menu",
      "aria-expanded": open,
      onClick: () => change.current(!open),
      onKeyDown: onButtonKey,
    },
    menuProps: { ref: menu, role: "menu", tabIndex: -1, onKeyDown: onMenuKey },
    close,
  };
}

/** The product's square logo tile with its initial letter. */
export function Logo() {
  return (
    <div className="logo" aria-hidden="true">
      V
    </div>
  );
}
