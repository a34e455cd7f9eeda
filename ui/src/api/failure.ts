// Failures the application named beside their text (docs/bridge.md): a cancelled scan, or a
// request refused because a scan is running. Callers branch on the kind, never on the text.

/** The kinds the application names. */
export type FailureKind = 'cancelled' | 'busy';

const KINDS: readonly string[] = ['cancelled', 'busy'] satisfies FailureKind[];

/** A command's failure with its kind; it reads as its text, as every other failure does. */
export class CommandFailure {
  constructor(
    readonly message: string,
    readonly kind: FailureKind,
  ) {}

  toString(): string {
    return this.message;
  }
}

/** The kind of a failure, when the application named one. */
export function failureKind(err: unknown): FailureKind | undefined {
  return err instanceof CommandFailure ? err.kind : undefined;
}

/**
 * The page's form of what the bridge rejects with: its text, or a CommandFailure for the bridge's
 * `{error, kind}` of a known kind; undefined for anything else.
 */
export function fromBridgeFailure(err: unknown): string | CommandFailure | undefined {
  if (typeof err === 'string') return err;
  if (typeof err !== 'object' || err === null || err instanceof Error) return undefined;
  const { error, kind } = err as { error?: unknown; kind?: unknown };
  if (typeof error !== 'string') return undefined;
  return typeof kind === 'string' && KINDS.includes(kind) ? new CommandFailure(error, kind as FailureKind) : error;
}
