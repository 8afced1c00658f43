// Shared controls in the common look (styles.css).
import {
  forwardRef,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import {
  closeModal,
  focusFirst,
  focusTarget,
  focusables,
  keepFocus,
  openModal,
  topModal,
} from "./focus";

export { modalOpen } from "./focus";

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

/**
 * Makes `ref` modal while mounted: its control marked `data-autofocus` (else its first control, else
 * the modal itself) takes the focus, whatever state it opens in; the rest of the window is inert;
 * Tab and Shift+Tab go round its controls and bring a focus that is outside back in; Escape anywhere
 * runs `onClose`. A control that disappears hands the focus on (lib/focus.ts). On unmount the focus
 * goes back where it was.
 */
export function useModal(ref: RefObject<HTMLElement | null>, onClose: () => void): void {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  // Layout effects: the focus moves in before the first paint, and out again while the modal is
  // still on the page (its controls' focus is not dropped to the page first).
  useLayoutEffect(() => {
    const root = ref.current;
    if (!root) return undefined;
    const stopKeeping = keepFocus();
    const previous = document.activeElement;
    focusFirst([focusTarget(root), root]);
    openModal(root);

    const onKey = (event: KeyboardEvent) => {
      if (topModal() !== root || event.defaultPrevented) return;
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
        root.focus();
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
      closeModal(root);
      document.removeEventListener("keydown", onKey);
      // A control hidden since it opened it (the narrow window's menu button after a widening)
      // refuses the focus; the keeper then finds the same control elsewhere.
      const active = document.activeElement;
      if (active === null || active === document.body || root.contains(active))
        focusFirst([previous]);
      stopKeeping();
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
 * the focus back to the button, Tab closes it and goes on. A mouse press outside `area` closes it,
 * and so does the focus going anywhere outside it: a window shortcut that opens a dialog or moves
 * the focus to a field never leaves the menu open behind.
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
    const onFocus = (event: FocusEvent) => {
      if (area.current && !area.current.contains(event.target as Node)) change.current(false);
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("focusin", onFocus);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("focusin", onFocus);
    };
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
