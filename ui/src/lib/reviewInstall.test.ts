import { describe, expect, it } from 'vitest';
import { computeKeepSet, defaultKeepPolicy, type KeepPolicy } from './keepPolicy';
import { reviewGroupsInPieces } from './reviewInstall';
import type { SimilarityGroup } from './types';

const photo = (i: number, extension = 'jpg') => ({ path: `/p/${i}.${extension}`, size: 1000 + i, modified_secs: 1, extension, recommended: i % 4 === 1 });

// 450 groups: more than one slice, some with cluster ids and some without, some with raw files.
const groups: SimilarityGroup[] = Array.from({ length: 450 }, (_, g) => ({
  photos: [photo(g * 4), photo(g * 4 + 1, g % 3 === 0 ? 'nef' : 'jpg'), photo(g * 4 + 2)],
  reclaimable_bytes: g,
  auto_marked: false,
  algo: '',
  ...(g % 2 === 0 ? { cluster_id: g } : {}),
}));

const policies: [string, KeepPolicy][] = [
  ['the default', defaultKeepPolicy()],
  ['a fixed count', { ...defaultKeepPolicy(), mode: 'fixed', fixedN: 2 }],
  // Overrides by cluster id and by position: a slice must keep every group's position.
  ['overrides by cluster and position', { ...defaultKeepPolicy(), overrides: { 'cluster:302': 3, 'gi:301': 2, 'gi:449': 3 } }],
  [
    'photo rules',
    {
      ...defaultKeepPolicy(),
      rules: [{ id: 'raw', field: 'extension', op: 'in', value: 'nef', action: 'keep' }],
    },
  ],
];

describe('groups marked in pieces are marked as at their positions in one go', () => {
  it.each(policies)('%s', async (_, policy) => {
    const marked = await reviewGroupsInPieces(groups, policy);
    expect(marked).toHaveLength(groups.length);
    marked.forEach((g, i) => {
      expect([...(g.keepIdxs ?? [])], `group ${i}`).toEqual([...computeKeepSet(groups[i]!, i, policy)]);
      expect(g.photos).toEqual(groups[i]!.photos);
      expect(g.cluster_id).toBe(groups[i]!.cluster_id);
    });
  });
});
