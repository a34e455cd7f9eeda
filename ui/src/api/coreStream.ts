// The receiving end of the native "state" stream: checks that sequence numbers arrive without
// gaps, drops kinds it does not know and hands every other event to the installed router.
// Nothing is buffered or replayed: a gap is only reported; the next events carry full counters.

import { listen, STATE_EVENT } from './shell';
import type { CoreEvent, CoreEventEnvelope } from './types';

/** The accepted kinds, in the native order. */
export const CORE_KINDS = [
  'heartbeat',
  'scan_stage',
  'scan_manifest',
  'scan_groups',
  'scan_done',
  'scan_cancelled',
  'engine_error',
  'delete_progress',
  'transfer_progress',
  'ops_changed',
] as const;

export type CoreKind = (typeof CORE_KINDS)[number];

export interface CoreStreamHandlers {
  /** One event of a known kind. */
  event(event: CoreEvent & { kind: CoreKind }): void;
  /** The sequence jumped from prev to next (a repeat or a step back counts too). */
  seqGap(prev: number, next: number): void;
  /** An event of a kind the page does not know; it is dropped. */
  unhandled(kind: string): void;
}

const known: ReadonlySet<string> = new Set(CORE_KINDS);
const noHandlers: CoreStreamHandlers = { event() {}, seqGap() {}, unhandled() {} };

let handlers: CoreStreamHandlers = noHandlers;
/** Last sequence number seen; null until the first envelope. */
let lastSeq: number | null = null;

export function configureCoreStream(h: CoreStreamHandlers): void {
  handlers = h;
}

/** Handles one envelope: sequence check, kind filter, routing. */
export function handleEnvelope(envelope: CoreEventEnvelope): void {
  const seq = envelope?.seq;
  if (typeof seq === 'number') {
    if (lastSeq !== null && seq !== lastSeq + 1) handlers.seqGap(lastSeq, seq);
    lastSeq = seq;
  }
  const event = envelope?.event;
  const kind = event?.kind;
  if (typeof kind !== 'string' || !known.has(kind)) {
    handlers.unhandled(String(kind));
    return;
  }
  handlers.event(event as CoreEvent & { kind: CoreKind });
}

/** Subscribes to the stream; resolves with the release function. */
export function subscribeCoreStream(): Promise<() => void> {
  return listen(STATE_EVENT, (payload) => handleEnvelope(payload as CoreEventEnvelope));
}

/** Forgets the sequence and the handlers, as a page reload does (tests). */
export function resetCoreStream(): void {
  handlers = noHandlers;
  lastSeq = null;
}
