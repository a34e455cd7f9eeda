// The one module that talks to the native shell. The shell's user script defines
// `window.__zeph` before the page runs (docs/bridge.md); tests and the browser harness put a
// fake in its place. Every failure reaches callers as a plain string, never an Error, or, when
// the application named its kind, as a CommandFailure (failure.ts), which reads as its text.

import { errorText } from './errorText';
import { fromBridgeFailure, type CommandFailure } from './failure';

/** What the shell's user script provides. */
export interface ZephBridge {
  readonly version: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __zeph?: ZephBridge;
  }
}

/** Shell events the page subscribes to. */
export const STATE_EVENT = 'state';
export const DROP_EVENT = 'drag-drop';

/** Payload of the drop event. */
export interface DropPayload {
  paths: string[];
}

export const NO_SHELL = 'native shell unavailable';

function bridge(): ZephBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__zeph;
}

function asText(err: unknown): string {
  return typeof err === 'string' ? err : errorText(err);
}

function asFailure(err: unknown): string | CommandFailure {
  return fromBridgeFailure(err) ?? errorText(err);
}

/**
 * Calls a command or shell built-in; resolves with its JSON reply, rejects with its error text
 * (a CommandFailure when the application named the failure's kind).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_SHELL);
  try {
    return b.invoke(cmd, args).then(
      (v) => v as T,
      (e: unknown) => Promise.reject(asFailure(e)),
    );
  } catch (e) {
    return Promise.reject(asText(e));
  }
}

/** Subscribes to a shell event; resolves with the release function. */
export function listen(name: string, handler: (payload: unknown) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(NO_SHELL);
  try {
    const release = b.listen(name, handler);
    let released = false;
    return Promise.resolve(() => {
      if (released) return;
      released = true;
      release();
    });
  } catch (e) {
    return Promise.reject(asText(e));
  }
}

/** The application version the shell reports. */
export function appVersion(): Promise<string> {
  const v = bridge()?.version;
  return typeof v === 'string' && v !== '' ? Promise.resolve(v) : Promise.reject(NO_SHELL);
}

/** Whether the window is maximised. */
export function isMaximized(): Promise<boolean> {
  return invoke<boolean>('shell:is_maximized').then((v) => v === true);
}

/** Asks the shell to move the window with the pointer. */
export function startDragging(): Promise<void> {
  return invoke<unknown>('shell:start_dragging').then(() => undefined);
}

// Image addresses: the only place that builds them. The native scheme handler decodes the
// path component, so every character outside the URI-component set is percent-encoded.

const THUMB_BASE = 'zeph-thumb://localhost/thumb/';
const FULL_BASE = 'zeph-full://localhost/full/';

/** Address of a photo's cached thumbnail of at most maxPx pixels. */
export function thumbAddress(path: string, maxPx: number): string {
  return `${THUMB_BASE}${encodeURIComponent(path)}?max=${Math.round(maxPx)}`;
}

/** Address of a photo's cached full-size preview. */
export function fullAddress(path: string): string {
  return `${FULL_BASE}${encodeURIComponent(path)}`;
}

/** Address of the fixed probe image that tells whether the fast image path works. */
export function probeAddress(): string {
  return `${THUMB_BASE}__probe__?max=16`;
}
