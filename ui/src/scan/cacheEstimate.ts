// The scan bar's cache estimate: how much of a folder the hash cache already covers. A request
// counter orders the answers, so a late answer for an older text (or one sent before the user
// typed) is dropped.

import { computed, ref, type ComputedRef } from 'vue';
import { nativeApi } from '../api/nativeApi';
import type { ScanCostEstimate } from '../api/types';

export type WarmKind = 'warm' | 'partial' | 'cold';

export interface WarmBadge {
  kind: WarmKind;
  text: string;
  title: string;
}

/** The badge of an estimate reply. */
export function warmBadge(e: ScanCostEstimate): WarmBadge {
  const title = `Cache estimate: ${e.cached_files} of ${e.total_files} files hashed on disk`;
  if (e.mode === 'warm') return { kind: 'warm', text: `Warm · ${e.cached_files}/${e.total_files} cached · fast`, title };
  if (e.mode === 'partial') return { kind: 'partial', text: `Partial · ${e.cached_files}/${e.total_files} cached`, title };
  return { kind: 'cold', text: 'Cold · first scan, full decode (slow)', title };
}

export interface CacheEstimate {
  /** Asks for an estimate of the text (trimmed); an empty text clears it. */
  request(text: string): void;
  /** Forgets the estimate and drops the answers still under way. */
  discard(): void;
  /** The badge, only while the estimated folder is the current folder text. */
  badge: ComputedRef<WarmBadge | null>;
}

export function useCacheEstimate(currentText: () => string): CacheEstimate {
  let counter = 0;
  const kept = ref<{ folder: string; reply: ScanCostEstimate } | null>(null);

  function request(text: string): void {
    const folder = text.trim();
    const mine = ++counter;
    if (folder === '') {
      kept.value = null;
      return;
    }
    nativeApi.estimateScanCost(folder).then(
      (reply) => {
        if (mine === counter) kept.value = { folder, reply };
      },
      () => {
        if (mine === counter) kept.value = null;
      },
    );
  }

  function discard(): void {
    counter++;
    kept.value = null;
  }

  const badge = computed(() => {
    const k = kept.value;
    if (!k || !k.reply || !(Number(k.reply.total_files) > 0) || k.folder !== currentText().trim()) return null;
    return warmBadge(k.reply);
  });

  return { request, discard, badge };
}
