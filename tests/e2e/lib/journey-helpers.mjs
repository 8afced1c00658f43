// Small helpers for the sign-in and chat journeys: find controls by their visible text or label,
// read the stand-in gateway's control state, sign out through the account menu.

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
      const byAria = document.querySelector(`input[aria-label="${wanted}"], textarea[aria-label="${wanted}"]`);
      if (byAria) return byAria;
      const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === wanted);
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
        .then((out) => out.split("\n")[0], () => "");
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
