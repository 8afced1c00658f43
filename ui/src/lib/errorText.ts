/** The one rule for turning what a rejected command delivers into the text the interface shows. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (
    typeof error === "object" &&
    error !== null &&
    "message" in error &&
    typeof (error as { message: unknown }).message === "string"
  ) {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The marker texts that are compared literally and never shown as they stand. */
export const NOT_SIGNED_IN = "NOT_SIGNED_IN";
export const NOT_CONFIGURED = "NOT_CONFIGURED";
export const CANCELLED = "CANCELLED";
