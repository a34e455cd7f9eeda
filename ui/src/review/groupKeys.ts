// The key under which a list draws a review group. Keys made from a group's contents repeat:
// an exact group and a similar group start with the same photo, and a purge leaves both holding
// it alone. Lists keyed that way lose track of their rows (a row of an old result stays on
// show and acts on the group now at its position), so every group object gets a key of its
// own, never given to another one. A live group that stands for an earlier one (the engine's
// newer view of its photos) takes the earlier one's key, so its row stays while the scan runs.

import { toRaw } from 'vue';

const keys = new WeakMap<object, string>();
let made = 0;

/** The group's own key; the same object always answers the same key. */
export function groupKey(group: object): string {
  const raw = toRaw(group);
  let key = keys.get(raw);
  if (key === undefined) {
    key = `group-${++made}`;
    keys.set(raw, key);
  }
  return key;
}

/** `next` takes the key of `earlier`, which must leave every list that `next` joins. */
export function inheritGroupKey(next: object, earlier: object): void {
  keys.set(toRaw(next), groupKey(earlier));
}
