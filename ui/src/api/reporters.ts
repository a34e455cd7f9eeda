// Page-wide error reporters: uncaught script errors, unhandled rejections and render errors
// that no boundary caught, and violated reply contracts. Each goes to the console and to the
// native log; none may throw.

import type { ComponentPublicInstance } from 'vue';
import { setContractReporter } from './contract';
import { errorText } from './errorText';
import { trackUIError } from './track';

export function uncaughtErrorText(e: ErrorEvent): string {
  return `${e.message ?? ''} @ ${e.filename ?? ''}:${e.lineno ?? ''}`;
}

export function rejectionText(reason: unknown): string {
  return reason instanceof Error ? `${reason.message} @ ${reason.stack ?? ''}` : String(reason);
}

function safely(report: () => void): void {
  try {
    report();
  } catch {
    // a reporter never raises a further error
  }
}

export function installWindowReporters(win: Window): void {
  win.addEventListener('error', (e: ErrorEvent) =>
    safely(() => {
      const text = uncaughtErrorText(e);
      console.error('[app] uncaught:', e.error ?? text);
      void trackUIError('frontend_error', text);
    }),
  );
  win.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) =>
    safely(() => {
      console.error('[app] unhandled rejection:', e.reason);
      void trackUIError('frontend_rejection', rejectionText(e.reason));
    }),
  );
}

/** The page's start-up: the window's reporters, and the reply checks' reporter handed in. */
export function installPageReporters(win: Window): void {
  setContractReporter(trackUIError);
  installWindowReporters(win);
}

/** The application-wide handler for render errors that escaped every boundary. */
export function appErrorHandler(err: unknown, _instance: ComponentPublicInstance | null, info: string): void {
  safely(() => {
    console.error('[app] render error:', err, info);
    void trackUIError('frontend_render', `${errorText(err)} @ ${info}`);
  });
}
