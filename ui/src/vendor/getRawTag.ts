// The raw tag of a value ("[object Map]"), as lodash's own `getRawTag` gives it, without its throw.
//
// lodash finds the raw tag by setting the value's `Symbol.toStringTag` to undefined for a moment, in
// a try block. On the built-in objects (Map, Set, Promise, DataView, WeakMap) that property is
// read-only, so in strict code (lodash-es is a module) the assignment throws, and lodash checks
// exactly those objects while its module loads. The engine finds the place of each throw, which
// for the diagram library's chunk meant parsing the whole chunk again: about 50 to 70 ms more in
// the task that loads it, the longest task of an answer with a diagram. `Reflect.set` reports the
// read-only property instead of throwing. The build puts this module in place of lodash's
// (`rawTagPlugin` in vite.config.ts).

const hasOwnProperty = Object.prototype.hasOwnProperty;
const nativeObjectToString = Object.prototype.toString;
const symToStringTag = Symbol.toStringTag;

export default function getRawTag(value: object): string {
  const isOwn = hasOwnProperty.call(value, symToStringTag);
  const tag: unknown = Reflect.get(value, symToStringTag);
  let unmasked = false;
  try {
    unmasked = Reflect.set(value, symToStringTag, undefined);
  } catch {
    // A proxy's trap may still throw: the tag then stays, as in lodash.
  }
  const result = nativeObjectToString.call(value);
  if (unmasked) {
    if (isOwn) Reflect.set(value, symToStringTag, tag);
    else Reflect.deleteProperty(value, symToStringTag);
  }
  return result;
}
