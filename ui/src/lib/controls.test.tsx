import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { Button, Dialog } from "./controls";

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
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });
});
