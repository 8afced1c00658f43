// The times stored with conversations and projects (milliseconds since 1970), as they can be shown.

/** The furthest time from 1970 a JavaScript date holds: 100,000,000 days. */
const LATEST_DATE_MS = 8.64e15;

/**
 * Whether `ms` is a time that can be shown as a date. 0 is what the store gives for a record saved
 * without a time, and a value past what a date holds (a number beyond the safe integers, say)
 * would be shown as "NaN": neither is a date of the record.
 */
export function knownTime(ms: number): boolean {
  return Number.isFinite(ms) && ms > 0 && ms <= LATEST_DATE_MS;
}
