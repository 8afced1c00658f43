import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { answerNativeBox } from "../lib/journey-helpers.mjs";

export const title =
  "the bridge: refusals, the browser opener, the OK/Cancel box and the file dialog";

export default async function (t) {
  const p = t.program;
  const refusals = [
    ["khong_co_lenh", {}, /khong_co_lenh/],
    ["host_open_url", { url: "file:///etc/passwd" }, /^Chỉ mở được địa chỉ web/],
    ["host_open_url", { url: "javascript:alert(1)" }, /^Chỉ mở được địa chỉ web/],
    ["host_open_url", {}, /url/],
    ["host_confirm", { title: "x" }, /message/],
    ["host_open_dialog", { filters: [{ name: "Bad", extensions: ["txt *"] }] }, /không hợp lệ/],
    ["host_open_dialog", { dark: "yes" }, /Tham số dark/],
    ["host_confirm", { message: "x", dark: 1 }, /Tham số dark/],
  ];
  for (const [name, args, text] of refusals) {
    const answer = await p.invoke(name, args);
    assert.equal(answer.ok, false, `${name} ${JSON.stringify(args)}`);
    assert.match(answer.value, text);
  }

  const address = `${t.gatewayUrl}/v1/client-config?from=e2e&x=1`;
  assert.deepEqual(await p.invoke("host_open_url", { url: address }), { ok: true, value: null });
  await t.waitFor("the browser to get the address", async () =>
    (await t.browserLog()).includes(address),
  );

  for (const [keys, expected] of [
    [["Return"], true],
    [["Escape"], false],
  ]) {
    const answer = p.invoke("host_confirm", {
      message: "Xoá cuộc trò chuyện?",
      title: "Xác nhận e2e",
    });
    await answerNativeBox(t, "Xác nhận e2e", keys, `confirm-${expected}`);
    assert.deepEqual(await answer, { ok: true, value: expected });
  }

  const file = path.join(t.workDir, "ghi chú.txt");
  await writeFile(file, "xin chào");
  const chosen = p.invoke("host_open_dialog", {
    multiple: true,
    filters: [{ name: "Văn bản", extensions: ["txt"] }],
  });
  await answerNativeBox(t, "Chọn tệp", [{ type: file }, "Return"], "file-dialog");
  assert.deepEqual(await chosen, { ok: true, value: [file] });

  const cancelled = p.invoke("host_open_dialog", { multiple: false });
  await answerNativeBox(t, "Chọn tệp", ["Escape"], "file-dialog-cancel");
  assert.deepEqual(await cancelled, { ok: true, value: null });
}
