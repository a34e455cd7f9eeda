// Keys typed into a text field land in that field, even when a click overtakes them: the window
// hands the page its key events one at a time and its clicks on their own, so a click can reach
// the page while keys typed before it are still on their way. While a field is taking keys, a
// press elsewhere in the form leaves the focus in the field; what the press asks for (another
// field's focus, a button's work) waits until the keys have stopped, or until a key made after
// the press arrives (the events carry the time they were made).
import { onBeforeUnmount, onMounted, type ComponentPublicInstance, type Ref } from 'vue';

/** What follows a press waits for the field to take no key for this long once typing was under way. */
export const TYPING_QUIET_MS = 400;
/** And never longer than this from the press. */
export const TYPING_WAIT_MAX_MS = 3000;

const NOT_TYPED = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

/** A field the user types text into. */
export function isTextField(el: EventTarget | null): el is HTMLInputElement | HTMLTextAreaElement {
  return el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !NOT_TYPED.has(el.type));
}

export interface TypedKeysStay {
  /** Runs `fn` once the focused field has taken no key for a while (at once when it has not). */
  afterTyping: (fn: () => void) => void;
  /** Whether a text field inside the root has the focus and took a key a moment ago. */
  typing: () => boolean;
}

/** The form's element: an element, or a component's root element. */
type Root = Ref<Element | ComponentPublicInstance | null>;
const elementOf = (r: Element | ComponentPublicInstance | null): Element | null =>
  r instanceof Element ? r : r?.$el instanceof Element ? r.$el : null;

export function useTypedKeysStay(root: Root): TypedKeysStay {
  let lastKeyAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let since = 0;
  const queued: (() => void)[] = [];
  /** When the held press was made, by the events' own clock. */
  let pressAt: number | null = null;

  const inRoot = (el: EventTarget | null) => el instanceof Node && !!elementOf(root.value)?.contains(el);
  const focusedField = () => {
    const el = document.activeElement;
    return isTextField(el) && inRoot(el) ? el : null;
  };
  const typing = () => focusedField() !== null && performance.now() - lastKeyAt < TYPING_QUIET_MS;

  function run() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    pressAt = null;
    for (const fn of queued.splice(0)) fn();
  }
  function afterTyping(fn: () => void) {
    // A second press on the same button while it waits adds nothing.
    if (!queued.includes(fn)) queued.push(fn);
    if (timer !== null) return;
    since = performance.now();
    const wait = () => {
      const now = performance.now();
      const quiet = now - lastKeyAt;
      if (quiet >= TYPING_QUIET_MS || now - since >= TYPING_WAIT_MAX_MS) return run();
      timer = setTimeout(wait, Math.min(TYPING_QUIET_MS - quiet, TYPING_WAIT_MAX_MS - (now - since)));
    };
    wait();
  }

  // Keys land in the focused field: only its input counts.
  const onInput = (e: Event) => {
    if (isTextField(e.target) && e.target === document.activeElement && inRoot(e.target)) lastKeyAt = performance.now();
  };
  const onPress = (e: MouseEvent) => {
    const field = focusedField();
    const target = e.target instanceof Element ? e.target : null;
    if (!field || !target || !inRoot(target) || field.contains(target)) return;
    const other = target.closest<HTMLElement>('input, textarea, select');
    if (other) {
      // Another field takes the focus once the keys on their way have reached this one.
      if (other === field || !typing()) return;
      e.preventDefault();
      pressAt = e.timeStamp;
      afterTyping(() => other.focus());
      return;
    }
    // A button needs no focus to work: the field keeps it, and the keys still coming; a press
    // beside the fields would drop the keys on their way.
    if (target.closest('button') || typing()) {
      e.preventDefault();
      pressAt = e.timeStamp;
    }
  };
  // A key made after the held press comes after it: the press's work goes first, so the key
  // lands in the field the press asked for.
  const onKey = (e: KeyboardEvent) => {
    if (pressAt !== null && queued.length > 0 && e.timeStamp > pressAt) run();
  };

  // Listened for on the document, so a form that shows later (a v-if) is covered too.
  onMounted(() => {
    document.addEventListener('input', onInput, true);
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('keydown', onKey, true);
  });
  onBeforeUnmount(() => {
    if (timer !== null) clearTimeout(timer);
    document.removeEventListener('input', onInput, true);
    document.removeEventListener('mousedown', onPress, true);
    document.removeEventListener('keydown', onKey, true);
  });
  return { afterTyping, typing };
}
