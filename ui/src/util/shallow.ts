import { markRaw } from 'vue';

/**
 * Marks a large list (the files or groups of a scan, a group's photos) as outside change
 * tracking: a store notices when the list is replaced, never when an element changes, so
 * writers replace such a list whole. Deep tracking of 100,000 records costs seconds.
 */
export function shallowList<T>(items: T[]): T[] {
  return markRaw(items);
}
