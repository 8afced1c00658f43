import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { signInWithCompany, signOutIfSignedIn } from "../lib/journey-helpers.mjs";

export const title =
  "company sign-in goes through the browser's consent and greets the user by name";

export default async function (t) {
  const page = await t.program.page();
  await signOutIfSignedIn(t, page);
  const opened = (await t.browserLog()).length;
  const greeting = await signInWithCompany(t, page, {
    name: "Trần Minh Quân",
    preferred_username: "quan.tran@congty.vn",
  });
  assert.match(
    await greeting.evaluate((el) => el.textContent),
    /Chào buổi (sáng|trưa|chiều|tối), Quân$/,
  );
  const addresses = (await t.browserLog()).slice(opened);
  assert.equal(addresses.length, 1, addresses.join("\n"));
  assert.match(addresses[0], /\/identity\/[^/]+\/oauth2\/v2\.0\/authorize\?/);
  assert.match(addresses[0], /redirect_uri=http%3A%2F%2F(localhost|127\.0\.0\.1)%3A\d+/);
  await t.shot("welcome");
  // The session's credentials sit in the Secret Service under the program's own service name.
  // secret-tool prints each item's attributes on standard error and its secret on standard output.
  const { stderr } = await promisify(execFile)("secret-tool", [
    "search",
    "--all",
    "--unlock",
    "service",
    "vn.tandor.app",
  ]);
  const targets = stderr.split("\n").filter((line) => line.startsWith("attribute.target = "));
  assert.ok(targets.length > 0, `no Secret Service item for the session:\n${stderr}`);
}
