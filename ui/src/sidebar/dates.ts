// The history's date groups. Days are calendar days of the user's clock: "Hôm qua" starts at
// yesterday's midnight, whatever the hour now.
import { knownTime } from "../lib/time";
import type { ConversationSummary } from "../lib/types";

export interface DateGroup {
  label: string;
  conversations: ConversationSummary[];
}

const DAY_MS = 24 * 60 * 60 * 1000;

/** Calendar days from the day of `then` to the day of `now` (local time; a DST change is no day). */
function daysBetween(then: Date, now: Date): number {
  const a = Date.UTC(then.getFullYear(), then.getMonth(), then.getDate());
  const b = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((b - a) / DAY_MS);
}

/** The group of conversations whose time is none or cannot be a date (`knownTime`): the last one. */
export const UNKNOWN_DATE = "Không rõ ngày";
/** The group of conversations changed after today (by another machine's clock): the first one. */
export const FUTURE_DATE = "Ngày trong tương lai";

/**
 * The group of a conversation changed at `updatedAt`: "Hôm nay", "Hôm qua", "7 ngày trước" (2 to 7
 * days ago), "30 ngày trước" (8 to 30 days ago), else its month, "Tháng 11 năm 2026" (the way dates
 * are said in Vietnamese, the year always given so that months of different years never mix).
 * Later today is today; a day after today (another machine's clock) is `FUTURE_DATE`, and no time
 * or one that no date holds `UNKNOWN_DATE`.
 */
export function dateGroupLabel(updatedAt: number, now: Date): string {
  if (!knownTime(updatedAt)) return UNKNOWN_DATE;
  const then = new Date(updatedAt);
  const days = daysBetween(then, now);
  if (days < 0) return FUTURE_DATE;
  if (days === 0) return "Hôm nay";
  if (days === 1) return "Hôm qua";
  if (days <= 7) return "7 ngày trước";
  if (days <= 30) return "30 ngày trước";
  return `Tháng ${then.getMonth() + 1} năm ${then.getFullYear()}`;
}

/**
 * The list, newest first as it comes, cut into groups, each label once, in the order the list
 * brings them, `UNKNOWN_DATE` last (the store sorts a time no date holds before every other); the
 * order inside a group is the list's.
 */
export function groupByDate(conversations: ConversationSummary[], now: Date): DateGroup[] {
  const groups = new Map<string, DateGroup>();
  for (const c of conversations) {
    const label = dateGroupLabel(c.updated_at, now);
    const group = groups.get(label);
    if (group) group.conversations.push(c);
    else groups.set(label, { label, conversations: [c] });
  }
  const unknown = groups.get(UNKNOWN_DATE);
  groups.delete(UNKNOWN_DATE);
  return [...groups.values(), ...(unknown ? [unknown] : [])];
}

/** The short date of a search result: the time today, else day/month/year; `UNKNOWN_DATE` for none. */
export function shortDate(updatedAt: number, now: Date): string {
  if (!knownTime(updatedAt)) return UNKNOWN_DATE;
  const then = new Date(updatedAt);
  if (daysBetween(then, now) === 0) {
    return then.toLocaleTimeString("vi-VN", { hour: "2-digit", minute: "2-digit" });
  }
  return then.toLocaleDateString("vi-VN", { day: "2-digit", month: "2-digit", year: "numeric" });
}
