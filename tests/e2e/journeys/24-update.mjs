import assert from "node:assert/strict";
import { chmod, copyFile, mkdir, readdir, readlink, realpath, rm, symlink } from "node:fs/promises";
import path from "node:path";
import {
  byText,
  clickText,
  ensureSignedIn,
  gatewayState,
  script,
} from "../lib/journey-helpers.mjs";

export const title =
  "the next version is offered, downloaded, verified and installed beside the running one, and the new build starts";

/** Process ids whose executable is `file`. */
async function processesOf(file) {
  const found = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const exe = await readlink(`/proc/${entry}/exe`).catch(() => null);
    if (exe === file) found.push(Number(entry));
  }
  return found;
}

/** A per-user installation: ROOT/tandor-VERSION/tandor and the link ROOT/current naming it. */
async function installRelease(root, version, executable) {
  const folder = path.join(root, `tandor-${version}`);
  await mkdir(folder, { recursive: true });
  await copyFile(executable, path.join(folder, "tandor"));
  await chmod(path.join(folder, "tandor"), 0o755);
  return folder;
}

export default async function (t) {
  const [current, next] = ["0.7.0", "0.7.1"];
  const root = path.join(t.workDir, "install");
  await rm(root, { recursive: true, force: true }); // left by an earlier attempt
  await installRelease(root, current, t.programPath);
  await symlink(`tandor-${current}`, path.join(root, "current"));

  // The update: the next build packed in a folder of its own and signed with the build's dev key.
  const staged = await installRelease(
    path.join(t.workDir, "staged"),
    next,
    path.join(t.build, "core/app/host/tandor-next-version"),
  );
  const archive = path.join(t.workDir, `tandor-${next}.tar.gz`);
  await t.sh("tar", ["-czf", archive, "-C", path.dirname(staged), path.basename(staged)]);
  await t.sh("minisign", [
    "-S",
    "-s",
    path.join(t.build, "dev-update-key/update.key"),
    "-m",
    archive,
  ]);
  await script(t, {
    update: {
      version: next,
      notes: "Sửa lỗi và chạy nhanh hơn.",
      archive,
      signature_file: `${archive}.minisig`,
    },
  });

  let newPid = null;
  try {
    // The program as a user runs it, through the installation's current link; it checks at once.
    const offered = async (fault) => {
      await script(t, { update_fault: fault });
      const program = await t.start({}, path.join(root, "current/tandor"));
      const page = await program.page();
      await ensureSignedIn(t, page);
      await t.waitFor("the update offer", () =>
        byText(page, '[aria-label="Bản cập nhật"]', `Có bản Veltrim ${next} mới.`),
      );
      assert.equal((await gatewayState(t)).data.updates.last_check.current_version, current);
      return { program, page };
    };

    // A download that does not match its signature is refused and nothing changes.
    const tampered = await offered("tamper");
    await clickText(t, tampered.page, '[aria-label="Bản cập nhật"] button', "Cập nhật");
    await t.waitFor("the refusal", () =>
      byText(tampered.page, '[aria-label="Bản cập nhật"] .error-inline', "Cập nhật thất bại: "),
    );
    await t.shot("tampered");
    assert.equal(await readlink(path.join(root, "current")), `tandor-${current}`);
    assert.deepEqual((await readdir(root)).sort(), ["current", `tandor-${current}`]);

    const { program, page } = await offered(null);
    await t.shot("offer");

    await clickText(t, page, '[aria-label="Bản cập nhật"] button', "Cập nhật");
    // The old program ends by itself once the new release is in place and started.
    const ended = await Promise.race([program.exit, t.sleep(60000).then(() => "still running")]);
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.equal(await readlink(path.join(root, "current")), `tandor-${next}`);
    const installed = await realpath(path.join(root, `tandor-${next}`, "tandor"));
    [newPid] = await t.waitFor("the new build to run", async () => {
      const pids = await processesOf(installed);
      return pids.length && pids;
    });
    // The new build checks for updates as the next version: nothing newer is offered.
    await t.waitFor(
      "the new build's update check",
      async () => {
        const check = (await gatewayState(t)).data.updates.last_check;
        return check.current_version === next;
      },
      60000,
    );
    await t.waitFor("its window", async () => (await t.x.visibleWindows("Veltrim")).length === 1);
    await t.shot("updated");
  } finally {
    if (newPid) {
      process.kill(newPid, "SIGTERM");
      await t.waitFor(
        "the new build to end",
        async () => !(await readlink(`/proc/${newPid}/exe`).catch(() => null)),
      );
    }
    await script(t, { update: null, update_fault: null });
    await t.start();
  }
}
