// Small helpers for the journeys: find controls by their visible text or label, script and read the
// stand-in gateway, sign in and out, answer the program's native boxes, close the main window.
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";

/** The first element matching `selector` whose visible text contains `text`, or null. */
export async function byText(page, selector, text) {
  const handle = await page.evaluateHandle(
    (sel, wanted) =>
      [...document.querySelectorAll(sel)].find((el) => el.textContent.includes(wanted)) ?? null,
    selector,
    text,
  );
  const element = handle.asElement();
  if (!element) await handle.dispose();
  return element;
}

/** Waits for a control with `text` to appear and clicks it. */
export async function clickText(t, page, selector, text) {
  const element = await t.waitFor(`"${text}" (${selector})`, () => byText(page, selector, text));
  await element.click();
}

/** Types `value` into the input whose visible label (or aria-label) is `label`. */
export async function fill(t, page, label, value) {
  const input = await t.waitFor(`the field "${label}"`, async () => {
    const handle = await page.evaluateHandle((wanted) => {
      const byAria = document.querySelector(
        `input[aria-label="${wanted}"], textarea[aria-label="${wanted}"]`,
      );
      if (byAria) return byAria;
      const label = [...document.querySelectorAll("label")].find(
        (l) => l.textContent.trim() === wanted,
      );
      return label ? document.getElementById(label.htmlFor) : null;
    }, label);
    return handle.asElement();
  });
  await input.click({ clickCount: 3 });
  await input.type(value);
}

/** The stand-in gateway's counters, script and data. */
export async function gatewayState(t) {
  const response = await fetch(`${t.gatewayUrl}/__control/state`);
  return response.json();
}

/** Merges scripted answers into the stand-in gateway (a null member removes one). */
export async function script(t, answers) {
  const response = await fetch(`${t.gatewayUrl}/__control/script`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(answers),
  });
  assert.equal(response.status, 200);
}

/** Signs in with the company account; the stand-in's identity platform consents by itself. */
export async function signInWithCompany(t, page, user) {
  await script(t, { identity_consent: "auto", identity_user: user });
  try {
    await clickText(t, page, "button.choice", "Tài khoản công ty");
    // The program opens the identity platform in the default browser, which answers the loopback.
    return await answeringKeyringPrompts(t, () =>
      t.waitFor("the welcome greeting", () => byText(page, "h2.greeting", "Chào buổi"), 60000),
    );
  } finally {
    await script(t, { identity_consent: null, identity_user: null });
  }
}

/** Makes sure the main screen shows, signing in with a company account when the sign-in card shows. */
export async function ensureSignedIn(t, page) {
  const screen = await t.waitFor("the main screen or the sign-in card", async () => {
    if (await page.$("button.side-account-button")) return "main";
    return (await byText(page, "h1, h2, p, span", "Chọn cách đăng nhập")) ? "sign-in" : null;
  });
  if (screen === "sign-in") {
    await signInWithCompany(t, page, {
      name: "Phạm Thu Hà",
      preferred_username: "ha.pham@congty.vn",
    });
  }
}

/**
 * Waits for the program's native window titled `title` (among several so titled, the smallest: the
 * main window carries the program's name too), focuses it and presses `keys` (a key name, or
 * {type: text}); `label` names the screenshot.
 */
export async function answerNativeBox(t, title, keys, label, windowsBefore = 0) {
  const box = await t.waitFor(`the native window "${title}"`, async () => {
    const ids = await t.x.visibleWindows(title);
    if (ids.length <= windowsBefore) return null;
    const sized = await Promise.all(ids.map(async (id) => ({ id, ...(await t.x.info(id)) })));
    sized.sort((a, b) => a.width * a.height - b.width * b.height);
    return sized[0].id;
  });
  await t.sh("xdotool", ["windowfocus", "--sync", String(box)]);
  await t.shot(label);
  for (const key of keys) {
    if (key.type) await t.x.type(key.type);
    else await t.x.key(key);
  }
}

/** Answers the program's OK/Cancel box (titled like the main window, beside it) with OK or Cancel. */
export function answerConfirm(t, ok, label) {
  return answerNativeBox(t, "Veltrim", [ok ? "Return" : "Escape"], label, 1);
}

/** Signs out through the account menu when the main screen is showing; no-op on the sign-in card. */
export async function signOutIfSignedIn(t, page) {
  const menu = await page.$("button.side-account-button");
  if (!menu) return;
  await menu.click();
  await clickText(t, page, '[role="menuitem"]', "Đăng xuất");
  await t.waitFor("the sign-in card", () => byText(page, "h1, h2, p, span", "Chọn cách đăng nhập"));
}

/**
 * Answers the keyring's "Choose password for new keyring" prompts (empty password, then "store
 * unencrypted") while `during` runs: the first secret written to a fresh keyring asks for them, as it
 * does on a new desktop. The prompt window has no title, only its class.
 */
export async function answeringKeyringPrompts(t, during) {
  let done = false;
  const answering = (async () => {
    while (!done) {
      const prompt = await t
        .sh("xdotool", ["search", "--onlyvisible", "--class", "gcr-prompter"])
        .then(
          (out) => out.split("\n")[0],
          () => "",
        );
      if (prompt) {
        await t.sh("xdotool", ["windowfocus", "--sync", prompt]).catch(() => {});
        await t.x.key("Return").catch(() => {});
        await t.sleep(700);
        continue;
      }
      await t.sleep(200);
    }
  })();
  try {
    return await during();
  } finally {
    done = true;
    await answering;
  }
}

/**
 * Asks the main window `id` to close, as its title bar's button does, and waits until it hides. The
 * request goes again every two seconds while the window shows, should one be lost on a loaded
 * machine; a request the hidden window gets is harmless.
 */
export async function closeMainWindow(t, id) {
  let sent = 0;
  await t.waitFor("the window to hide", async () => {
    if ((await t.x.visibleWindows("Veltrim")).length === 0) return true;
    if (Date.now() - sent >= 2000) {
      sent = Date.now();
      await t.x.close(id);
    }
    return false;
  });
}

/** Text of every element matching `selector`, trimmed. */
export const textsOf = (page, selector) =>
  page.$$eval(selector, (elements) => elements.map((el) => el.textContent.trim()));

/** Types `text` into the composer and sends it with Enter. */
export async function ask(page, text) {
  const box = await page.$('textarea[aria-label="Tin nhắn"]');
  await box.click();
  await box.type(text);
  await page.keyboard.press("Enter");
}

/** Waits until no answer is streaming: the composer's send button is back. */
export function answerEnded(t, page) {
  return t.waitFor("the answer to end", () => page.$('button[aria-label="Gửi"]'), 30000);
}

/** The id of the conversation titled `title` in the history. */
export async function conversationId(t, title) {
  const listed = await t.program.invoke("list_conversations");
  const entry = listed.value.find((c) => c.title === title);
  assert.ok(entry, `no conversation "${title}" in ${JSON.stringify(listed.value)}`);
  return entry.id;
}

/**
 * The saved file of conversation `id`, read from the disk as another build would (the signed-in
 * account's folder under the program's config folder), parsed; null while there is none.
 */
export async function savedConversation(id) {
  const accounts = path.join(process.env.XDG_CONFIG_HOME, "vn.tandor.app", "accounts");
  for (const account of await readdir(accounts).catch(() => [])) {
    const file = path.join(accounts, account, "conversations", `${id}.json`);
    const text = await readFile(file, "utf8").catch(() => null);
    if (text !== null) return JSON.parse(text);
  }
  return null;
}
