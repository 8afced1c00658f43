import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { Button, Dialog, useMenu } from "./controls";

function Harness() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button onClick={() => setOpen(true)}>Mở</Button>
      {open && (
        <Dialog title="Dự án" onClose={() => setOpen(false)}>
          <input aria-label="Tên" />
          <Button disabled>Tắt</Button>
          <Button onClick={() => setOpen(false)}>Đóng</Button>
        </Dialog>
      )}
    </>
  );
}

describe("Dialog", () => {
  it("is named by its heading, keeps Tab inside, and returns the focus when closed", async () => {
    render(<Harness />);
    const opener = screen.getByRole("button", { name: "Mở" });
    await userEvent.click(opener);
    expect(screen.getByRole("dialog", { name: "Dự án" })).toBeInTheDocument();
    const field = screen.getByRole("textbox", { name: "Tên" });
    const close = screen.getByRole("button", { name: "Đóng" });
    expect(field).toHaveFocus();
    await userEvent.tab();
    expect(close).toHaveFocus();
    await userEvent.tab();
    expect(field).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(close).toHaveFocus();
    // A focus that has fallen out of the dialog: Tab brings it back, Escape still closes.
    close.blur();
    await userEvent.tab();
    expect(field).toHaveFocus();
    field.blur();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });
});

describe("an open dialog", () => {
  it("hides the rest of the window from assistive technology and the pointer until it closes", async () => {
    render(<Harness />);
    const opener = screen.getByRole("button", { name: "Mở" });
    await userEvent.click(opener);
    expect(screen.queryByRole("button", { name: "Mở" })).toBeNull();
    expect(opener.closest("[inert]")).not.toBeNull();
    expect(screen.getByRole("button", { name: "Đóng" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Đóng" }));
    expect(screen.getByRole("button", { name: "Mở" })).toBe(opener);
    expect(opener.closest("[inert]")).toBeNull();
    expect(document.querySelector("[aria-hidden]")).toBeNull();
  });

  it("takes the focus whatever state it opens in: its first enabled control, else itself", async () => {
    function Opened({ enabled }: { enabled: boolean }) {
      return (
        <Dialog title="Kết nối" onClose={() => {}}>
          <fieldset disabled>
            <input type="checkbox" aria-label="Gmail" />
          </fieldset>
          <Button disabled={!enabled}>Xong</Button>
        </Dialog>
      );
    }
    const { unmount } = render(<Opened enabled />);
    expect(screen.getByRole("button", { name: "Xong" })).toHaveFocus();
    unmount();
    render(<Opened enabled={false} />);
    const dialog = screen.getByRole("dialog", { name: "Kết nối" });
    expect(dialog).toHaveFocus();
    await userEvent.tab();
    expect(dialog).toHaveFocus();
  });
});

/** A menu button with four items, the third disabled; `checked` marks a choice list's item. */
function MenuHarness({ checked }: { checked?: string }) {
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const menu = useMenu({ open, onOpenChange: setOpen, area });
  const role = checked ? "menuitemradio" : "menuitem";
  return (
    <>
      <div ref={area}>
        <button type="button" {...menu.buttonProps}>
          Mục
        </button>
        {open && (
          <div {...menu.menuProps} aria-label="Mục">
            {["Một", "Hai", "Ba", "Bốn"].map((name) => (
              <button
                key={name}
                type="button"
                role={role}
                aria-checked={checked ? name === checked : undefined}
                disabled={name === "Ba"}
                onClick={menu.close}
              >
                {name}
              </button>
            ))}
          </div>
        )}
      </div>
      <button type="button">Ngoài</button>
    </>
  );
}

describe("useMenu", () => {
  const focusedName = () => document.activeElement?.textContent;

  it.each<{ name: string; open: string; keys: string; focused: string; checked?: string }>([
    { name: "Enter opens on the first item", open: "{Enter}", keys: "", focused: "Một" },
    { name: "ArrowDown opens on the first item", open: "{ArrowDown}", keys: "", focused: "Một" },
    { name: "ArrowUp opens on the last item", open: "{ArrowUp}", keys: "", focused: "Bốn" },
    {
      name: "a choice list opens on its checked item",
      open: "{Enter}",
      keys: "",
      focused: "Bốn",
      checked: "Bốn",
    },
    {
      name: "ArrowDown skips a disabled item",
      open: "{Enter}",
      keys: "{ArrowDown}{ArrowDown}",
      focused: "Bốn",
    },
    { name: "ArrowDown goes round", open: "{ArrowUp}", keys: "{ArrowDown}", focused: "Một" },
    { name: "ArrowUp goes round", open: "{Enter}", keys: "{ArrowUp}", focused: "Bốn" },
    { name: "End and Home", open: "{Enter}", keys: "{End}", focused: "Bốn" },
    { name: "Home", open: "{ArrowUp}", keys: "{Home}", focused: "Một" },
  ])("$name", async ({ open, keys, focused, checked }) => {
    render(<MenuHarness checked={checked} />);
    screen.getByRole("button", { name: "Mục" }).focus();
    await userEvent.keyboard(open);
    expect(screen.getByRole("menu", { name: "Mục" })).toBeInTheDocument();
    if (keys) await userEvent.keyboard(keys);
    expect(focusedName()).toBe(focused);
  });

  it("Escape closes the menu and gives the focus back to its button; so does choosing", async () => {
    render(<MenuHarness />);
    const button = screen.getByRole("button", { name: "Mục" });
    await userEvent.click(button);
    expect(button).toHaveAttribute("aria-expanded", "true");
    expect(focusedName()).toBe("Một");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveFocus();
    expect(button).toHaveAttribute("aria-expanded", "false");
    await userEvent.keyboard("{Enter}{ArrowDown}{Enter}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveFocus();
  });

  it("a press outside closes it; pressing its button again closes it", async () => {
    render(<MenuHarness />);
    const button = screen.getByRole("button", { name: "Mục" });
    await userEvent.click(button);
    await userEvent.click(screen.getByRole("button", { name: "Ngoài" }));
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(button);
    await userEvent.click(button);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
