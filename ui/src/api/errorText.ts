import { CommandFailure } from './failure';

/** How every caller turns a failure into text: an error's message, otherwise the value as text. */
export function errorText(err: unknown): string {
  if (err instanceof Error || err instanceof CommandFailure) return err.message;
  return String(err);
}
