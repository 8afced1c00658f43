import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { answeringKeyringPrompts, byText, clickText, signOutIfSignedIn } from "../lib/journey-helpers.mjs";

export const title = "company sign-in goes through the browser's consent and greets the user by name";

async function script(t, answers) {
  const response = await fetch(`${t.gatewayUrl}/__control/script`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(answers),
  });
  assert.equal(response.status, 200);
}

export default async function (t) {
  const page = await t.program.page();
  await signOutIfSignedIn(t, page);
  await script(t, {
    identity_consent: "auto",
    identity_user: { name: "Trần Minh Quân", preferred_username: "quan.tran@congty.vn" },
  });
  const opened = (await t.browserLog()).length;
  try {
    await clickText(t, page, "button.choice", "Tài khoản công ty");
    // The program opens the identity platform in the default browser, which answers the loopback.
    const greeting = await answeringKeyringPrompts(t, () =>
      t.waitFor("the welcome greeting", () => byText(page, "h2.greeting", "Chào buổi"), 60000),
    );
    assert.match(await greeting.evaluate((el) => el.textContent), /Chào buổi (sáng|trưa|chiều|tối), Quân$/);
    const addresses = (await t.browserLog()).slice(opened);
    assert.equal(addresses.length, 1, addresses.join("\n"));
    assert.match(addresses[0], /\/identity\/[^/]+\/oauth2\/v2\.0\/authorize\?/);
    assert.match(addresses[0], /redirect_uri=http%3A%2F%2F(localhost|127\.0\.0\.1)%3A\d+/);
    await t.shot("welcome");
    // The session's credentials sit in the Secret Service under the program's own service name.
    // secret-tool prints each item's attributes on standard error and its secret on standard output.
    const { stderr } = await promisify(execFile)("secret-tool", ["search", "--all", "--unlock", "service", "vn.tandor.app"]);
    const targets = stderr.split("\n").filter((line) => line.startsWith("attribute.target = "));
    assert.ok(targets.length > 0, `no Secret Service item for the session:\n${stderr}`);
  } finally {
    await script(t, { identity_consent: null, identity_user: null });
  }
}
