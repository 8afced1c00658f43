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
  "the next version is offered, downloaded, verified and installed beside the running one, and the new build starts; an older build signed as what it is and offered as newer is refused";

// The platform a release is signed for, named as the program names its own.
const platform = `linux-${process.arch === "arm64" ? "aarch64" : "x86_64"}`;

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

/** `executable` packed as the release `version` and signed with the build's dev key, which vouches
 * for the version and platform in the signed trusted comment. */
async function signedRelease(t, version, executable) {
  const staged = await installRelease(path.join(t.workDir, "staged"), version, executable);
  const archive = path.join(t.workDir, `tandor-${version}.tar.gz`);
  await t.sh("tar", ["-czf", archive, "-C", path.dirname(staged), path.basename(staged)]);
  await t.sh("minisign", [
    "-S",
    "-s",
    path.join(t.build, "dev-update-key/update.key"),
    "-m",
    archive,
    "-t",
    `version:${version} platform:${platform}`,
  ]);
  return archive;
}

/** Offers `archive` (signed for what it is) as `version` from the stand-in's manifest. */
function offer(t, version, archive) {
  return script(t, {
    update: {
      version,
      notes: "Sửa lỗi và chạy nhanh hơn.",
      archive,
      signature_file: `${archive}.minisig`,
    },
  });
}

/** Waits until the process `pid` has ended. */
async function ended(t, pid) {
  await t.waitFor(
    `process ${pid} to end`,
    async () => !(await readlink(`/proc/${pid}/exe`).catch(() => null)),
  );
}

export default async function (t) {
  const [current, next, claimed] = ["0.7.0", "0.7.1", "9.9.9"];
  const root = path.join(t.workDir, "install");
  await rm(root, { recursive: true, force: true }); // left by an earlier attempt
  await rm(path.join(t.workDir, "staged"), { recursive: true, force: true });
  await installRelease(root, current, t.programPath);
  await symlink(`tandor-${current}`, path.join(root, "current"));

  // The update: the next build, packed in a folder of its own.
  const archive = await signedRelease(
    t,
    next,
    path.join(t.build, "core/app/host/tandor-next-version"),
  );
  await offer(t, next, archive);

  let newPid = null;
  try {
    // The program as a user runs it, through the installation's current link; it checks at once.
    const offered = async (fault, version = next, running = current) => {
      await script(t, { update_fault: fault });
      const program = await t.start({}, path.join(root, "current/tandor"));
      const page = await program.page();
      await ensureSignedIn(t, page);
      await t.waitFor("the update offer", () =>
        byText(page, '[aria-label="Bản cập nhật"]', `Có bản Veltrim ${version} mới.`),
      );
      assert.equal((await gatewayState(t)).data.updates.last_check.current_version, running);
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
    const exit = await Promise.race([program.exit, t.sleep(60000).then(() => "still running")]);
    assert.deepEqual(exit, { code: 0, signal: null });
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
    process.kill(newPid, "SIGTERM");
    await ended(t, newPid);
    newPid = null;

    // A rollback: the previous build, validly signed as what it is, offered as a far newer
    // version to the new one. It is refused, and the new version goes on running.
    await offer(t, claimed, await signedRelease(t, current, t.programPath));
    const rollback = await offered(null, claimed, next);
    await clickText(t, rollback.page, '[aria-label="Bản cập nhật"] button', "Cập nhật");
    await t.waitFor("the rollback's refusal", () =>
      byText(
        rollback.page,
        '[aria-label="Bản cập nhật"] .error-inline',
        `không được cài, chương trình vẫn dùng bản hiện tại; hãy báo bộ phận IT (the download is signed as version ${current}, not ${claimed})`,
      ),
    );
    await t.shot("rollback-refused");
    assert.equal(await readlink(path.join(root, "current")), `tandor-${next}`);
    assert.deepEqual((await readdir(root)).sort(), [
      "current",
      `tandor-${current}`,
      `tandor-${next}`,
    ]);
    assert.deepEqual(await processesOf(installed), [rollback.program.proc.pid]);
    assert.equal(rollback.program.proc.exitCode, null);
    assert.equal((await rollback.program.invoke("gateway_locked")).ok, true);
  } finally {
    if (newPid) {
      process.kill(newPid, "SIGTERM");
      await ended(t, newPid);
    }
    await script(t, { update: null, update_fault: null });
    await t.start();
  }
}
