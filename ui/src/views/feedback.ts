// Feedback: checking the form, the body posted to the form service and the prepared mail
// that takes its place when there is no form or the post fails.

import { MAKER } from './maker';
import { OS_NAME } from '../format/defaults';

export type FeedbackType = 'bug' | 'suggestion' | 'question' | 'other';

export const FEEDBACK_TYPES: readonly { value: FeedbackType; label: string }[] = [
  { value: 'bug', label: 'Bug' },
  { value: 'suggestion', label: 'Feature suggestion' },
  { value: 'question', label: 'Question' },
  { value: 'other', label: 'Other' },
];

export const MIN_DESCRIPTION_CHARS = 10;
export const SHORT_DESCRIPTION = 'Please describe it a bit more (at least 10 characters).';
export const BAD_EMAIL = 'Please enter a valid email address (or leave it empty).';
export const SEND_FAILED = "Couldn't send. Check your connection and try again.";
export const THANKS = 'Thanks! Your feedback helps improve Tidewright.';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The message that refuses the form, or null when it may be sent. */
export function feedbackProblem(description: string, email: string): string | null {
  if (Array.from(description.trim()).length < MIN_DESCRIPTION_CHARS) return SHORT_DESCRIPTION;
  if (email !== '' && !EMAIL.test(email)) return BAD_EMAIL;
  return null;
}

export interface FeedbackBody {
  type: FeedbackType;
  message: string;
  email: string;
  app_version: string;
  os_version: string;
  sent_at: string;
}

/** The posted record; its keys go out in this order. */
export function feedbackBody(type: FeedbackType, message: string, email: string, version: string, now: Date): FeedbackBody {
  return {
    type,
    message,
    email: email === '' ? '(not provided)' : email,
    app_version: version,
    os_version: OS_NAME,
    sent_at: now.toISOString(),
  };
}

/** The form service's address of a form. */
export function formEndpoint(formId: string): string {
  return `${MAKER.formService}/f/${encodeURIComponent(formId)}`;
}

export interface FeedbackMail {
  to: string;
  subject: string;
  body: string;
}

/** The prepared mail of the fallback path. */
export function feedbackMail(type: FeedbackType, description: string, version: string): FeedbackMail {
  return {
    to: MAKER.supportEmail,
    subject: `[Tidewright Feedback] ${type}`,
    body: `Type: ${type}\n\n${description}\n\n---\nTidewright ${version} · ${OS_NAME}`,
  };
}

/** The prepared mail as one text to paste into any mail program. */
export const mailText = (mail: FeedbackMail) => `To: ${mail.to}\nSubject: ${mail.subject}\n\n${mail.body}`;

/** What the mail path did: a draft handed to the mail program, or nothing sent at all. */
export const mailOpenedText = (to: string) =>
  `Your mail program has opened a message to ${to} with your feedback: it is sent when you send that message. If no message appeared, copy the text below and mail it to ${to}.`;
export const mailFailedText = (to: string) =>
  `No mail program could be opened, so your feedback was not sent. Copy the text below and mail it to ${to} from any mail account.`;
export const COPIED = 'Feedback text copied';
export const COPY_REFUSED = 'Could not copy: select the text and copy it yourself.';

/** A post that has not answered by then counts as failed, and the mail path follows. */
export const FORM_POST_TIMEOUT_MS = 15_000;

/** Posts the record to the form; a network error or a status outside 200-299 rejects. */
export async function postFeedback(formId: string, body: FeedbackBody, fetchFn: typeof fetch = globalThis.fetch): Promise<void> {
  const signal = typeof AbortSignal.timeout === 'function' ? AbortSignal.timeout(FORM_POST_TIMEOUT_MS) : undefined;
  const reply = await fetchFn(formEndpoint(formId), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  if (reply.status < 200 || reply.status > 299) throw new Error(`form service answered ${reply.status}`);
}
