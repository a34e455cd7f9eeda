import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { effectScope } from 'vue';
import { useInterval } from './useInterval';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('start restarts the timer, stop ends it, and the owner going away stops it', () => {
  const task = vi.fn();
  const scope = effectScope();
  const timer = scope.run(() => useInterval(task, 1000))!;
  timer.start();
  vi.advanceTimersByTime(2500);
  expect([task.mock.calls.length, timer.active.value]).toEqual([2, true]);
  timer.start(); // restarts: the next run is a full period away
  vi.advanceTimersByTime(999);
  expect(task).toHaveBeenCalledTimes(2);
  vi.advanceTimersByTime(1);
  expect(task).toHaveBeenCalledTimes(3);
  timer.stop();
  vi.advanceTimersByTime(5000);
  expect([task.mock.calls.length, timer.active.value]).toEqual([3, false]);
  timer.start();
  scope.stop();
  vi.advanceTimersByTime(5000);
  expect([task.mock.calls.length, timer.active.value]).toEqual([3, false]);
});
