// Pasting into the composer: a picture (a screenshot, an image copied from a browser) is attached as
// a PNG named after the moment of the paste; files copied in a file manager are attached like
// picked files, under their own names. The core checks pasted bytes under the same rules as a file
// on disk.
import { invoke } from "../lib/core";
import { reportError, showNotice } from "../state/rootOps";
import type { AppStore } from "../state/store";
import { attachPaths } from "./attach";

/** What a paste brings to attach: local file paths, or files with their bytes. */
export interface Pasted {
  paths: string[];
  files: File[];
}

/**
 * The local paths of a "text/uri-list" (one address a line, "#" lines are comments): only file:
 * addresses of this machine. A Windows drive path loses the slash before its letter.
 */
export function filePathsOf(uriList: string): string[] {
  const paths: string[] = [];
  for (const line of uriList.split(/\r?\n/)) {
    const entry = line.trim();
    if (entry === "" || entry.startsWith("#")) continue;
    let url: URL;
    try {
      url = new URL(entry);
    } catch {
      continue;
    }
    if (url.protocol !== "file:" || (url.host !== "" && url.host !== "localhost")) continue;
    let path: string;
    try {
      path = decodeURIComponent(url.pathname);
    } catch {
      continue;
    }
    paths.push(/^\/[A-Za-z]:\//.test(path) ? path.slice(1) : path);
  }
  return paths;
}

/**
 * What a paste holds to attach. Files copied in a file manager come as addresses ("text/uri-list",
 * so they are read from disk like dropped files); pictures and other files as bytes. Null when the
 * paste is only text, which then goes into the text box as usual.
 */
export function pastedOf(data: DataTransfer): Pasted | null {
  const paths = filePathsOf(data.getData("text/uri-list"));
  if (paths.length > 0) return { paths, files: [] };
  const files = Array.from(data.files);
  if (files.length === 0) {
    for (const item of Array.from(data.items ?? [])) {
      const file = item.kind === "file" ? item.getAsFile() : null;
      if (file) files.push(file);
    }
  }
  return files.length > 0 ? { paths: [], files } : null;
}

const two = (n: number) => String(n).padStart(2, "0");

/**
 * The name of a pasted picture: "Ảnh dán 2026-12-14 22-40-05.png" (local time; no colon, which
 * Windows refuses in file names), with " (2)", " (3)"… for the later pictures of one paste.
 */
export function pastedPictureName(when: Date, ordinal = 1): string {
  const date = `${when.getFullYear()}-${two(when.getMonth() + 1)}-${two(when.getDate())}`;
  const time = `${two(when.getHours())}-${two(when.getMinutes())}-${two(when.getSeconds())}`;
  return `Ảnh dán ${date} ${time}${ordinal > 1 ? ` (${ordinal})` : ""}.png`;
}

/**
 * The name the browser gives to picture bytes from the clipboard (a screenshot, an image copied from
 * a web page). A file copied in a file manager comes with its own name, which it keeps.
 */
const CLIPBOARD_PICTURE = "image.png";

/** Whether a pasted file is picture bytes with no name of their own, to be given one. */
function isClipboardPicture(file: File): boolean {
  return file.type.startsWith("image/") && (file.name === "" || file.name === CLIPBOARD_PICTURE);
}

/** A blob's bytes in standard Base64 ("data:" alone, with no comma, is what an empty blob gives). */
async function base64Of(blob: Blob): Promise<string> {
  const url = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("FileReader"));
    reader.readAsDataURL(blob);
  });
  const comma = url.indexOf(",");
  return comma < 0 ? "" : url.slice(comma + 1);
}

/** A picture as PNG: as it is when it is one, else drawn again (JPEG, WebP, GIF's first frame). */
async function asPng(picture: Blob): Promise<Blob> {
  if (picture.type === "image/png") return picture;
  const bitmap = await createImageBitmap(picture);
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas.convertToBlob({ type: "image/png" });
}

export const PICTURE_UNREADABLE = "Không đọc được ảnh vừa dán. Hãy lưu ảnh thành file rồi đính kèm";
/**
 * The browser hands over no byte for clipboard data it cannot turn into a picture (text offered as
 * a picture), nor for a copied file that is not a regular one (a FIFO, a link to a device).
 */
const PICTURE_EMPTY =
  "Thứ vừa dán không phải là ảnh. Hãy chụp hoặc sao chép lại ảnh rồi dán (nhận được 0 byte).";
const fileEmptyText = (name: string) =>
  `Không đọc được ${name}: tệp trống hoặc không phải tệp thông thường. Hãy chọn tệp bằng nút đính kèm (nhận được 0 byte).`;
const fileUnreadableText = (name: string, detail: string) =>
  `Không đọc được ${name}. Hãy chọn tệp bằng nút đính kèm (${detail}).`;

const detailOf = (error: unknown) =>
  error instanceof Error ? `${error.name}: ${error.message}` : String(error);

/** Attaches what was pasted, in order; a failing one goes to the notice bar, the rest go on. */
export async function attachPasted(
  store: AppStore,
  pasted: Pasted,
  now: Date = new Date(),
): Promise<void> {
  await attachPaths(store, pasted.paths);
  let pictures = 0;
  for (const file of pasted.files) {
    const picture = isClipboardPicture(file);
    const name = picture ? pastedPictureName(now, ++pictures) : file.name;
    // Asked before a byte is read: a file of gigabytes is refused as a picked one is, not read whole.
    try {
      await invoke("check_pasted_attachment", { name, size: file.size });
    } catch (error) {
      reportError(store, error);
      continue;
    }
    let bytes: Blob;
    try {
      bytes = picture ? await asPng(file) : file;
    } catch (error) {
      showNotice(store, `${PICTURE_UNREADABLE} (${detailOf(error)}).`);
      continue;
    }
    let data: string;
    try {
      data = await base64Of(bytes);
    } catch (error) {
      showNotice(store, fileUnreadableText(name, detailOf(error)));
      continue;
    }
    if (data === "") {
      showNotice(store, picture ? PICTURE_EMPTY : fileEmptyText(name));
      continue;
    }
    try {
      const attachment = await invoke("read_pasted_attachment", { name, data });
      store.set((s) => ({ attachments: [...s.attachments, attachment] }));
    } catch (error) {
      reportError(store, error);
    }
  }
}
