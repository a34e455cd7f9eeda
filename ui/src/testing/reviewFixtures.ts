// Shared set-up of the review store's tests: photos named by a word, groups of them, and a
// result installed on a fresh fake shell.

import { commandsOf, freshPinia, installTestShell, settle } from './testSupport';
import type { FakeHandler, FakeShell } from './shellFake';
import type { PhotoFile, SimilarityGroup } from '../api/types';
import { useAppStore } from '../stores/app';
import { useReviewStore } from '../stores/review';

export const FOLDER = '/home/me/Photos';

/** The photo "/home/me/Photos/{name}.jpg" of `size` bytes. */
export function photo(name: string, size = 1000, fields: Partial<PhotoFile> = {}): PhotoFile {
  return { path: `${FOLDER}/${name}.jpg`, size, modified_secs: 1_600_000_000, extension: 'jpg', ...fields };
}

/** A group of photos given by name ("a b c") or as records. */
export function group(photos: string | PhotoFile[], fields: Partial<SimilarityGroup> = {}): SimilarityGroup {
  const list = typeof photos === 'string' ? photos.split(' ').map((n) => photo(n)) : photos;
  return { photos: list, reclaimable_bytes: 5000, auto_marked: false, cluster_id: null, algo: 'dhash', ...fields };
}

export const pathOf = (name: string) => `${FOLDER}/${name}.jpg`;

export interface Setup {
  fake: FakeShell;
  review: ReturnType<typeof useReviewStore>;
  app: ReturnType<typeof useAppStore>;
  argsOf: (cmd: string) => Record<string, unknown>[];
  count: (cmd: string) => number;
}

export function setup(handlers: Record<string, FakeHandler> = {}): Setup {
  localStorage.clear();
  const fake = installTestShell({ handlers });
  freshPinia();
  return {
    fake,
    review: useReviewStore(),
    app: useAppStore(),
    argsOf: (cmd) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    count: (cmd) => commandsOf(fake).filter((c) => c === cmd).length,
  };
}

export interface InstallOptions {
  sessionId?: string;
  roots?: string[];
  /** Extra files of the result that are in no group. */
  loose?: PhotoFile[];
}

/** Installs groups (and their photos as the result's files) and lets the keep memory answer. */
export async function install(s: Setup, groups: SimilarityGroup[], options: InstallOptions = {}): Promise<void> {
  const files = [...groups.flatMap((g) => g.photos), ...(options.loose ?? [])];
  s.review.setScanResult(files, groups, FOLDER, options.roots ?? [FOLDER], options.sessionId ?? 'sess-1');
  await settle();
}

/** Each group as "its photo names|its kept positions in set order". */
export function shapes(groups: readonly { photos: PhotoFile[]; keepIdxs?: ReadonlySet<number> }[]): string[] {
  return groups.map((g) => {
    const names = g.photos.map((p) => p.path.slice(FOLDER.length + 1, -4)).join(' ');
    return `${names}|${g.keepIdxs ? [...g.keepIdxs].join(',') : '-'}`;
  });
}
