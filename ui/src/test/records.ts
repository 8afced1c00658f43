import type { Attachment } from "../lib/types";

/** An attachment as `read_attachment` returns a short text file; `over` changes any member. */
export const file = (over: Partial<Attachment>): Attachment => ({
  name: "a.txt",
  kind: "text",
  media_type: "text/plain",
  data: "nội dung",
  truncated: false,
  ...over,
});
