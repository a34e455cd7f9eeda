// The review's exports: the CSV list and the HTML report of the groups with their keep sets.
// The review store's actions of the same names call these.

import { errorText } from '../api/errorText';
import { exportGroups, exportKeepSets, type ReviewGroup } from '../review/keepSets';
import { nativeApi } from '../api/nativeApi';
import { trackUI } from '../api/track';
import { useAppStore } from './app';

/** The review as its exports read it (the review store is one). */
export interface ExportedReview {
  readonly groups: readonly ReviewGroup[];
  readonly roots: readonly string[];
  readonly lastScan: { readonly folder: string } | null;
}

export async function exportCsv(review: ExportedReview, includeGps: boolean): Promise<void> {
  const app = useAppStore();
  if (review.groups.length === 0) {
    app.setStatus('Nothing to export');
    return;
  }
  app.setSbState('Exporting…', 'busy');
  try {
    const path = await nativeApi.exportCsv(exportGroups(review.groups), exportKeepSets(review.groups), includeGps);
    app.setStatus('CSV exported to Downloads');
    app.showToast(`CSV exported: ${path}`);
    void trackUI('export_csv', { include_gps: includeGps });
  } catch (err) {
    app.setStatus(`Export failed: ${errorText(err)}`, true);
  } finally {
    app.setSbState('');
  }
}

export async function exportReport(review: ExportedReview): Promise<void> {
  const app = useAppStore();
  if (review.groups.length === 0) {
    app.setStatus('Nothing to export');
    return;
  }
  const folder = review.lastScan?.folder || review.roots[0] || '';
  app.setSbState('Building report…', 'busy');
  try {
    const path = await nativeApi.exportScanReport(folder, exportGroups(review.groups), exportKeepSets(review.groups));
    app.setStatus('Report saved to Downloads');
    app.showToast(`Report saved: ${path}`);
    void trackUI('export_report', { groups: review.groups.length });
  } catch (err) {
    app.setStatus(`Report failed: ${errorText(err)}`, true);
  } finally {
    app.setSbState('');
  }
}
