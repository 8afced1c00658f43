import { waitFor } from "@testing-library/react";
import { closeModal, keepFocus, openModal } from "./focus";

/** Builds the page from HTML; each element with an `id` is returned by it. */
function page(html: string): Record<string, HTMLElement> {
  document.body.innerHTML = html;
  return Object.fromEntries(
    Array.from(document.querySelectorAll<HTMLElement>("[id]")).map((el) => [el.id, el]),
  );
}

const HISTORY = `
  <button id="new" data-focus-key="new-chat">Đoạn chat mới</button>
  <ul id="list" data-focus-list data-focus-fallback="new-chat">
    <li id="r1"><button id="t1">Một</button><button id="d1">Xóa</button></li>
    <li id="r2"><button id="t2">Hai</button><button id="d2">Xóa</button></li>
    <li id="r3"><button id="t3">Ba</button><button id="d3">Xóa</button></li>
  </ul>
  <textarea id="composer" data-focus-key="composer"></textarea>`;

let stop: () => void = () => {};
afterEach(() => {
  stop();
  document.body.innerHTML = "";
});

describe("the focus keeper", () => {
  it.each<{
    name: string;
    html: string;
    focus: string;
    change: (el: Record<string, HTMLElement>) => void;
    to: string;
  }>([
    {
      name: "a deleted row: the row now in its place",
      html: HISTORY,
      focus: "d2",
      change: (el) => el.r2.remove(),
      to: "t3",
    },
    {
      name: "the last row deleted: the row before it",
      html: HISTORY,
      focus: "d3",
      change: (el) => el.r3.remove(),
      to: "t2",
    },
    {
      name: "the only row deleted with its list: the declared fallback",
      html: HISTORY,
      focus: "t1",
      change: (el) => el.list.replaceWith(document.createElement("p")),
      to: "new",
    },
    {
      name: "a button replaced by its twin in another state",
      html: `<div id="box"><button id="collapse" data-focus-key="toggle">Thu gọn</button></div>
        <button id="other">Khác</button>`,
      focus: "collapse",
      change: (el) => {
        el.box.innerHTML = `<nav><button id="expand" data-focus-key="toggle">Mở</button></nav>`;
      },
      to: "expand",
    },
    {
      name: "a control without any guidance: the composer",
      html: `<div id="bar"><button id="pill">Web</button></div>
        <textarea id="composer" data-focus-key="composer"></textarea>`,
      focus: "pill",
      change: (el) => el.pill.remove(),
      to: "composer",
    },
    {
      name: "a control disabled while focused: its declared fallback",
      html: `<div data-focus-fallback="composer"><button id="send">Gửi</button></div>
        <textarea id="composer" data-focus-key="composer"></textarea>`,
      focus: "send",
      change: (el) => el.send.setAttribute("disabled", ""),
      to: "composer",
    },
  ])("moves the focus of $name", async ({ html, focus, change, to }) => {
    const el = page(html);
    stop = keepFocus();
    el[focus].focus();
    change(el);
    await waitFor(() => expect(document.getElementById(to)).toHaveFocus());
  });

  it("leaves a focus that the user put nowhere where it is", async () => {
    const el = page(HISTORY);
    stop = keepFocus();
    el.t2.focus();
    el.t2.blur();
    el.r1.remove();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(document.activeElement).toBe(document.body);
  });

  it("holds a modal's focus on the modal while its control works, then gives it back", async () => {
    const el = page(`<main id="behind"><button id="open">Mở</button></main>
      <div id="modal" tabindex="-1"><button id="save">Cập nhật</button><button>Xong</button></div>`);
    stop = keepFocus();
    openModal(el.modal);
    expect(el.behind).toHaveAttribute("inert");
    expect(el.behind).toHaveAttribute("aria-hidden", "true");
    el.save.focus();
    el.save.setAttribute("disabled", "");
    await waitFor(() => expect(el.modal).toHaveFocus());
    el.save.removeAttribute("disabled");
    await waitFor(() => expect(el.save).toHaveFocus());
    closeModal(el.modal);
    expect(el.behind).not.toHaveAttribute("inert");
    expect(el.behind).not.toHaveAttribute("aria-hidden");
  });
});
