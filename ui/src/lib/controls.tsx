// Shared controls in the common look (styles.css).
import {
  forwardRef,
  useEffect,
  useId,
  useRef,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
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
 * Keeps Tab and Shift+Tab inside `ref` while mounted, focuses its first field (or the element marked
 * `data-autofocus`) on mount, and gives the focus back to the element that had it on unmount.
 */
export function useFocusTrap(ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = ref.current;
    if (!root) return undefined;
    const previous = document.activeElement as HTMLElement | null;
    const first =
      root.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(root)[0] ?? root;
    first.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      const items = focusables(root);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const head = items[0];
      const tail = items[items.length - 1];
      const active = document.activeElement;
      if (event.shiftKey && (active === head || !root.contains(active))) {
        event.preventDefault();
        tail.focus();
      } else if (!event.shiftKey && (active === tail || !root.contains(active))) {
        event.preventDefault();
        head.focus();
      }
    };
    root.addEventListener("keydown", onKey);
    return () => {
      root.removeEventListener("keydown", onKey);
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

/** A modal dialog over a dimmed backdrop; Escape closes it, focus stays inside and returns after. */
export function Dialog({ title, heading = true, onClose, children, className }: DialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useFocusTrap(ref);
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
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.stopPropagation();
            onClose();
          }
        }}
      >
        {heading && <h2 id={titleId}>{title}</h2>}
        {children}
      </div>
    </div>
  );
}

/**
 * Closes a menu on a mouse press outside `ref` and on Escape, while `open`. The menu's own button
 * should sit inside `ref` so that pressing it again toggles instead of closing and reopening.
 */
export function useDismiss(
  ref: RefObject<HTMLElement | null>,
  open: boolean,
  close: () => void,
): void {
  const closeRef = useRef(close);
  useEffect(() => {
    closeRef.current = close;
  });
  useEffect(() => {
    if (!open) return undefined;
    const onPointer = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) closeRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeRef.current();
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [ref, open]);
}

/** The product's square logo tile with its initial letter. */
export function Logo() {
  return (
    <div className="logo" aria-hidden="true">
      V
    </div>
  );
}
