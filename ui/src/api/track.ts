// Usage and error reports. Whether anything is recorded is decided natively (nothing while
// telemetry is off); every error report also lands in the native log. A report never throws
// and never rejects: a broken bridge must not turn one error into a loop of reports.

import { nativeApi } from './nativeApi';

export type TrackProps = Record<string, string | number | boolean>;

/** Every property value goes as text: "true"/"false" for flags, decimal text for counts. */
function asTextProps(props: TrackProps): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(props)) out[k] = String(v);
  return out;
}

/** Sends one usage event; failures are swallowed. */
export async function trackUI(event: string, props: TrackProps = {}): Promise<void> {
  try {
    await nativeApi.telemetryCapture(event, asTextProps(props));
  } catch {
    // reporting never disturbs the caller
  }
}

/** Sends one error report; failures are swallowed. */
export async function trackUIError(code: string, context = ''): Promise<void> {
  try {
    await nativeApi.telemetryError(code, context);
  } catch {
    // reporting never disturbs the caller
  }
}
