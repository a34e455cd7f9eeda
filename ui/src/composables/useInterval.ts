import { getCurrentScope, onScopeDispose, ref, type Ref } from 'vue';

export interface IntervalHandle {
  /** Stops a running timer, then runs the task every `ms` milliseconds. */
  start(): void;
  stop(): void;
  /** True while the timer runs. */
  active: Readonly<Ref<boolean>>;
}

/** A repeating task that stops by itself when the component (or scope) that made it goes. */
export function useInterval(task: () => void, ms: number): IntervalHandle {
  let timer: ReturnType<typeof setInterval> | null = null;
  const active = ref(false);
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    active.value = false;
  };
  const start = () => {
    stop();
    timer = setInterval(task, ms);
    active.value = true;
  };
  if (getCurrentScope()) onScopeDispose(stop);
  return { start, stop, active };
}
