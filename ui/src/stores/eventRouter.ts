// Where each state event goes. Payloads pass as received, except delete progress, whose
// contract is checked (a violation is reported and the values are used anyway).

import { checkContract, DeleteProgressContract } from '../api/contract';
import { configureCoreStream, type CoreKind } from '../api/coreStream';
import type {
  CoreEvent,
  DeleteProgress,
  EngineError,
  OpEntry,
  ScanDone,
  ScanManifest,
  ScanProgress,
  SimilarityGroup,
  TransferProgress,
} from '../api/types';
import { useAppStore } from './app';
import { useReviewStore } from './review';
import { useScanStore } from './scan';
import { useTransferStore } from './transfer';

/** Hands one event of a known kind to the store action that owns it. */
export function routeCoreEvent(event: CoreEvent & { kind: CoreKind }): void {
  const p = event.payload;
  switch (event.kind) {
    case 'heartbeat':
      return useAppStore().onHeartbeat();
    case 'scan_stage':
      return useScanStore().onProgress(p as ScanProgress);
    case 'scan_manifest':
      return useScanStore().onManifest(p as ScanManifest);
    case 'scan_groups':
      return useScanStore().onPreviewGroups(p as SimilarityGroup[]);
    case 'scan_done':
      return useScanStore().onScanFinishedEvent('done', p as ScanDone);
    case 'scan_cancelled':
      return useScanStore().onScanFinishedEvent('cancelled');
    case 'engine_error':
      return useAppStore().onEngineError(p as EngineError);
    case 'delete_progress': {
      const dp = checkContract('delete_progress', DeleteProgressContract, p as DeleteProgress);
      return useReviewStore().onDeleteProgress(dp?.done, dp?.total);
    }
    case 'transfer_progress':
      return useTransferStore().onPhotoTransferred((p as TransferProgress)?.completed);
    case 'ops_changed':
      return useScanStore().onOpsChanged(p as OpEntry[]);
  }
}

/** Installs the page's handlers: the router, the gap report, and nothing for unknown kinds. */
export function configurePageStream(): void {
  configureCoreStream({
    event: routeCoreEvent,
    seqGap: (prev, next) => useAppStore().reportSeqGap(prev, next),
    unhandled: () => {},
  });
}
