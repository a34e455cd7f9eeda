// The about view's update row: its text and which of its buttons show.

import type { UpdateInfo } from '../api/types';

export interface UpdateState {
  info: UpdateInfo | null;
  checking: boolean;
  version: string;
}

/** The first rule that applies gives the text. */
export function updateStatusText({ info, checking, version }: UpdateState): string {
  if (info?.managed_externally) return 'Delivered by Microsoft Store';
  if (checking) return 'Checking…';
  if (!info) return version;
  if (info.update_available) return `${info.latest ?? ''} available`;
  // Without a feed (none configured, or none readable) the reply names no latest version: then
  // nothing says this one is the newest.
  if (!info.latest) return `${info.current} — update check unavailable`;
  return `${info.current} — up to date`;
}

export interface UpdateButtons {
  download: boolean;
  notes: boolean;
  checkAgain: boolean;
}

export function updateButtons({ info, checking }: UpdateState): UpdateButtons {
  const managed = info?.managed_externally === true;
  // A managed install is updated by its store: it never offers its own download.
  const download = !managed && info?.update_available === true && !!info.url;
  return { download, notes: download && !!info?.notes_url, checkAgain: !managed && !checking };
}
