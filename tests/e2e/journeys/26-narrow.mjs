import assert from "node:assert/strict";
import { byText, clickText, ensureSignedIn } from "../lib/journey-helpers.mjs";

export const title =
  "in a 620-pixel window the menu button opens the sidebar as a drawer (history, projects, account, sign-out) that gives the focus back when it closes, also by a widening, and the composer stays on one row";

/** The vertical middle of the element matching `selector`, or null when it takes no room. */
const middle = (page, selector) =>
  page.$eval(selector, (el) => {
    const box = el.getBoundingClientRect();
    return box.height > 0 ? box.top + box.height / 2 : null;
  });

const focusedLabel = (page) =>
  page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);

async function resize(t, page, id, width) {
  await t.sh("xdotool", ["windowsize", "--sync", String(id), String(width), "760"]);
  await t.waitFor(`a ${width}-pixel page`, () =>
    page.evaluate((w) => window.innerWidth === w, width),
  );
}

export default async function (t) {
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  await clickText(t, page, "button", "Đoạn chat mới");
  const [window] = await t.x.visibleWindows("Veltrim");
  // A wide window has its sidebar column and no menu button.
  assert.equal(await middle(page, 'button[aria-label="Mở thanh bên"]'), null);

  // Every tool switched on: the most pills the composer shows.
  await page.click('button[aria-label="Công cụ"]');
  const offItems = '[role="menu"] [role="menuitemcheckbox"][aria-checked="false"]';
  const off = await page.$$eval(offItems, (items) => items.map((el) => el.textContent));
  for (const item of await page.$$(offItems)) await item.click();
  await page.keyboard.press("Escape");

  try {
    await resize(t, page, window, 620);
    assert.equal(await page.$eval(".sidebar-column", (el) => getComputedStyle(el).display), "none");
    const menuButton = await page.$('button[aria-label="Mở thanh bên"]');
    assert.notEqual(await middle(page, 'button[aria-label="Mở thanh bên"]'), null);

    // The composer's bar: attach, tools, pills, model and send on one row.
    const attachRow = await middle(page, 'button[aria-label="Đính kèm file"]');
    const sendRow = await middle(page, 'button[aria-label="Gửi"]');
    assert.ok(Math.abs(attachRow - sendRow) < 4, `send at ${sendRow}, attach at ${attachRow}`);
    await t.shot("composer");

    await menuButton.click();
    const drawer = await t.waitFor("the drawer", () =>
      page.$('[role="dialog"][aria-label="Thanh bên"]'),
    );
    const box = await drawer.boundingBox();
    assert.equal(box.x, 0);
    assert.ok(box.width >= 260 && box.width <= 272, JSON.stringify(box));
    for (const text of ["Đoạn chat mới", "Dự án", "Kết nối ứng dụng"]) {
      assert.ok(await byText(page, '[aria-label="Thanh bên"] .side-nav button', text), text);
    }
    assert.ok(
      await page.$(
        '[aria-label="Thanh bên"] [aria-label="Lịch sử hội thoại"], [aria-label="Thanh bên"] .side-empty',
      ),
    );
    await t.shot("drawer");

    // Escape closes it and gives the focus back to the menu button.
    await page.keyboard.press("Escape");
    await t.waitFor("the drawer to close", async () => (await page.$(".drawer")) === null);
    assert.equal(await focusedLabel(page), "Mở thanh bên");

    // A press beside it closes it too, and the focus goes back to the menu button as well.
    await menuButton.click();
    await t.waitFor("the drawer", () => page.$(".drawer"));
    await page.mouse.click(600, 400);
    await t.waitFor("the drawer to close", async () => (await page.$(".drawer")) === null);
    assert.equal(await focusedLabel(page), "Mở thanh bên");

    // Widening the window closes the drawer: the focus goes to the same control in the sidebar
    // column, also from the drawer's account menu.
    await menuButton.click();
    await page.focus('.drawer button[data-focus-key="nav-projects"]');
    await resize(t, page, window, 1100);
    await t.waitFor("the drawer to close", async () => (await page.$(".drawer")) === null);
    assert.equal(
      await page.evaluate(() =>
        document.activeElement?.matches('.sidebar-column button[data-focus-key="nav-projects"]'),
      ),
      true,
      await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 100)),
    );
    await resize(t, page, window, 620);
    await menuButton.click();
    await page.click(".drawer button.side-account-button");
    await t.waitFor("the sign-out item", () => byText(page, '[role="menuitem"]', "Đăng xuất"));
    await resize(t, page, window, 1100);
    await t.waitFor("the drawer to close", async () => (await page.$(".drawer")) === null);
    assert.equal(
      await page.evaluate(() =>
        document.activeElement?.matches(".sidebar-column button.side-account-button"),
      ),
      true,
      await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 100)),
    );
    await resize(t, page, window, 620);

    // The projects dialog and the account menu with sign-out are reachable from it.
    await menuButton.click();
    await clickText(t, page, '[aria-label="Thanh bên"] .side-nav button', "Dự án");
    await t.waitFor("the projects dialog", () => byText(page, '[role="dialog"] h2', "Dự án"));
    assert.equal(await page.$(".drawer"), null);
    await page.keyboard.press("Escape");
    await menuButton.click();
    await page.click('[aria-label="Thanh bên"] button.side-account-button');
    await t.waitFor("the sign-out item", () => byText(page, '[role="menuitem"]', "Đăng xuất"));
    await t.shot("drawer-account");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await t.waitFor("the drawer to close", async () => (await page.$(".drawer")) === null);
  } finally {
    await resize(t, page, window, 1100);
    // Back to the switches the journey found.
    await page.click('button[aria-label="Công cụ"]');
    for (const item of await page.$$('[role="menu"] [role="menuitemcheckbox"]')) {
      if (off.includes(await item.evaluate((el) => el.textContent))) await item.click();
    }
    await page.keyboard.press("Escape");
  }
}
