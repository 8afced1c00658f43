// The window shell's own services, reached through the same bridge as the commands.
import { invoke } from "./core";

export interface FileFilter {
  name: string;
  extensions: string[];
}

/**
 * The scheme of an address as the browser reads it ("https:"): by the URL parser the web view itself
 * uses (the WHATWG URL standard), so a check of it asks where the browser would really go. Null for
 * text that is no absolute address.
 */
export function addressScheme(address: string): string | null {
  try {
    return new URL(address).protocol;
  } catch {
    return null;
  }
}

/** Whether the browser reads an address as a web page's (http: or https:). */
export function isWebAddress(address: string): boolean {
  const scheme = addressScheme(address);
  return scheme === "http:" || scheme === "https:";
}

/** How long after a native box has closed the window's regained focus is still the box's. */
export const NATIVE_BOX_FOCUS_MS = 1000;
let nativeBoxes = 0;
let nativeBoxClosedAt = -Infinity;

/**
 * Whether one of the program's own native boxes is open, or closed a moment ago: the window then
 * gets its focus back from the box (the focus returns to the control that opened it), not from the
 * user coming back to the program.
 */
export function nativeBoxActive(): boolean {
  return nativeBoxes > 0 || performance.now() - nativeBoxClosedAt < NATIVE_BOX_FOCUS_MS;
}

/** Whether the interface shows its dark colours: the native boxes it opens follow. */
function darkLook(): boolean {
  return window.matchMedia?.("(prefers-color-scheme: dark)").matches === true;
}

async function inNativeBox<T>(show: () => Promise<T>): Promise<T> {
  nativeBoxes += 1;
  try {
    return await show();
  } finally {
    nativeBoxes -= 1;
    nativeBoxClosedAt = performance.now();
  }
}

/** The native file-open dialog; resolves with the chosen paths, or null when it was cancelled. */
export async function openFileDialog(options: {
  multiple: boolean;
  filters: FileFilter[];
}): Promise<string[] | null> {
  const paths = await inNativeBox(() =>
    invoke("host_open_dialog", {
      multiple: options.multiple,
      filters: options.filters,
      dark: darkLook(),
    }),
  );
  return paths && paths.length > 0 ? paths : null;
}

/**
 * The native save dialog, offering `defaultName` (with the first filter's extension); resolves with
 * the chosen path, or null when it was cancelled.
 */
export async function saveFileDialog(options: {
  defaultName: string;
  filters: FileFilter[];
}): Promise<string | null> {
  return inNativeBox(() =>
    invoke("host_save_dialog", {
      default_name: options.defaultName,
      filters: options.filters,
      dark: darkLook(),
    }),
  );
}

/** The native OK/Cancel box; true only when the user answered OK (a box that fails is no OK). */
export async function confirmNative(message: string, title = "Veltrim"): Promise<boolean> {
  try {
    const answer = await inNativeBox(() =>
      invoke("host_confirm", { message, title, dark: darkLook() }),
    );
    return answer === true;
  } catch {
    return false;
  }
}

/**
 * Opens a web address in the user's default browser. The address goes as the browser writes it back
 * (an international host in its ASCII form, say): the core opens only addresses spelled that way, so
 * that the system's opener cannot read another host into them. Text that is no URL goes as it is,
 * for the core to refuse with its own message.
 */
export async function openExternal(url: string): Promise<void> {
  let address = url;
  try {
    address = new URL(url).href;
  } catch {
    // not a URL: refused by the core
  }
  await invoke("host_open_url", { url: address });
}

/**
 * Puts a text on the system clipboard. When the web view refuses, rejects with a sentence for the
 * user that gives its reason in parentheses.
 */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    const reason = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    throw new Error(`Không sao chép được (${reason}). Hãy chọn nội dung rồi nhấn Ctrl+C.`, {
      cause: error,
    });
  }
}

/** The one file filter of every attach dialog. */
export const ATTACH_FILTER: FileFilter = {
  name: "Tài liệu & ảnh",
  extensions: [
    "pdf",
    "docx",
    "xlsx",
    "xls",
    "pptx",
    "txt",
    "md",
    "csv",
    "json",
    "png",
    "jpg",
    "jpeg",
    "gif",
    "webp",
  ],
};
