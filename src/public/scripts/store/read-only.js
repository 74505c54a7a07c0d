// A read-only view of the state for everything outside the store: reads go
// through to the live objects, and any write throws, so that a stray
// assignment outside the store fails where it is made instead of changing
// what the subscribers never hear of. Each object gets one view, so views
// compare equal wherever they are read; class instances (an AbortController,
// a File) are handed out as they are, since their methods need the object
// itself.
const RAW = Symbol('kestry.raw');
const views = new WeakMap();

function refuse(property) {
  throw new TypeError(`The state is read-only outside the store (writing "${String(property)}")`);
}

const handler = {
  get(target, property, receiver) {
    if (property === RAW) return target;
    return readOnly(Reflect.get(target, property, receiver));
  },
  set: (target, property) => refuse(property),
  deleteProperty: (target, property) => refuse(property),
  defineProperty: (target, property) => refuse(property),
  setPrototypeOf: () => refuse('prototype'),
};

// A frozen object is read-only already, and a view of it could not answer
// its own members (a proxy must give a frozen member back as it is).
function isPlain(value) {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null || Array.isArray(value);
}

export function readOnly(value) {
  if (!isPlain(value)) return value;
  let view = views.get(value);
  if (view === undefined) {
    view = new Proxy(value, handler);
    views.set(value, view);
  }
  return view;
}

// The object behind a view (or the value itself): for the store's own
// lookups by identity.
export function rawOf(value) {
  return (value !== null && typeof value === 'object' && value[RAW]) || value;
}
