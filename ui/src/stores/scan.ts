// The scan flow's store. The shell reads its progress fields (status bar), forwards dropped
// folders to startScan, resynchronises it once at start-up and routes the scan events here.
// The flow itself (the scan call, progress coalescing, the watchdog, the scan history) is not
// built yet: the actions below keep their final signatures and do the least that is safe.

import { defineStore } from 'pinia';
import type { OpEntry, ScanDone, ScanManifest, ScanProgress, SimilarityGroup } from '../lib/types';

export type ScanSource = 'scanbar' | 'dragdrop';

export const useScanStore = defineStore('scan', {
  state: () => ({
    scanning: false,
    progressVisible: false,
    /** Native stage id of the last progress, or "Preparing…" / "Finalizing…". */
    stage: '',
    eta: '',
    /** Progress bar width in percent, never below 2. */
    barPct: 2,
    indeterminate: false,
    scanCount: 0,
    scanGroups: 0,
    scanFreed: 0,
    perfDetail: '',
    startedAt: 0,
    scanFilesLive: 0,
    scanGroupsLive: 0,
    scanFreedLive: 0,
    scanSkippedLive: 0,
    stale: false,
    staleSec: 0,
    skipped: 0,
    skippedPaths: [] as string[],
    manifest: null as ScanManifest | null,
    activeJobId: '',
    progressTotal: 0,
    hashTotal: 0,
    stageStartTs: 0,
  }),
  actions: {
    /** Runs one scan of a folder to its end; never rejects. Placeholder until the flow exists. */
    async startScan(_folder: string, _source: ScanSource = 'scanbar'): Promise<void> {},
    /** Asks the engine to stop the running scan. Placeholder. */
    async cancel(): Promise<void> {},
    /** Picks up a scan already running natively. Placeholder. */
    async resyncScanStatus(): Promise<void> {},
    onProgress(_payload: ScanProgress) {},
    onManifest(payload: ScanManifest) {
      this.manifest = payload;
      this.hashTotal = payload?.file_count ?? 0;
    },
    onPreviewGroups(_groups: SimilarityGroup[]) {},
    onOpsChanged(_ops: OpEntry[] | null | undefined) {},
    onScanFinishedEvent(_kind: 'done' | 'cancelled', _payload?: ScanDone) {},
  },
});
