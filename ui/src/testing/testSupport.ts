// Shared set-up of the page's tests: a fresh fake shell and fresh stores per test.
import { fileURLToPath, URL as NodeURL } from 'node:url';

import { createPinia, setActivePinia, type Pinia } from 'pinia';
import { defineComponent, h, type Component } from 'vue';
import StatusNote from '../components/StatusNote.vue';
import { createFakeShell, type FakeShell, type FakeShellOptions } from './shellFake';
import { nextTask } from '../util/pieces';

/** Installs a new fake shell as window.__zeph. */
export function installTestShell(options: FakeShellOptions = {}): FakeShell {
  const fake = createFakeShell(options);
  window.__zeph = fake;
  return fake;
}

export function freshPinia(): Pinia {
  const pinia = createPinia();
  setActivePinia(pinia);
  return pinia;
}

/** Lets pending promise callbacks run; works with fake timers (no timer involved). */
export async function settle(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/** As `settle`, across one turn the page's work gives away (no timer either). */
export async function settleTurn(): Promise<void> {
  await settle();
  await nextTask();
  await settle();
}

/** The commands a fake shell received, in order. */
export const commandsOf = (fake: FakeShell) => fake.calls.map((c) => c.cmd);

/** A path inside the repository (tests read shared data files such as the command table). */
export function repoPath(relative: string): string {
  return fileURLToPath(new NodeURL(`../../../${relative}`, import.meta.url));
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

/** A promise settled from outside: a native answer the test releases when it wants. */
export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A view as the page shows it: with the top bar's status note beside it. */
export function withStatusNote(view: Component): Component {
  return defineComponent({ name: 'WithStatusNote', render: () => h('div', [h(StatusNote), h(view)]) });
}

/**
 * The element tree below `el` as nested tag-and-class names, without texts: what lays a view
 * out. Elements matching `slots` (reserved places whose content comes and goes) are kept
 * without their content.
 */
export function outline(el: Element, slots?: string): unknown[] {
  return [...el.children].map((c) => {
    const name = `${c.tagName.toLowerCase()}${[...c.classList].map((k) => `.${k}`).join('')}`;
    return slots && c.matches(slots) ? name : [name, outline(c, slots)];
  });
}
