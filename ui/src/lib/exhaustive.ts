/**
 * The default branch of a switch that handles every member of a union: the compiler refuses the call
 * as soon as a member is added without its case. Reached at run time only through a wrong cast.
 */
export function exhaustiveSwitchError(value: never): never {
  throw new Error(`Giá trị không được xử lý: ${JSON.stringify(value)}`);
}
