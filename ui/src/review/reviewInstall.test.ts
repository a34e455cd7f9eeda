import { describe, expect, it } from 'vitest';
import { computeKeepSet, defaultKeepPolicy, type KeepPolicy } from './keepPolicy';
import { FOLDER, group, photo as named, setup } from '../testing/reviewFixtures';
import { pieceClock } from '../util/pieces';
import { reviewGroupsInPieces, reviewResultInPieces } from './reviewInstall';
import type { SimilarityGroup } from '../api/types';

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

describe('a result made ready in pieces reads as one installed in one go', () => {
  // Exact copies whose first photo is also in a similar group, so some photos are shared.
  const result = (tag: string) => {
    const files = Array.from({ length: 60 }, (_, i) => named(`${tag}${i}`, 100 + i));
    const groups = Array.from({ length: 20 }, (_, g) =>
      group(g % 2 === 0 ? files.slice(g * 3, g * 3 + 3) : [files[(g - 1) * 3]!, ...files.slice(g * 3, g * 3 + 3)]),
    );
    return { files, groups };
  };
  const views = (s: ReturnType<typeof setup>) => ({
    sim: s.review.sim,
    shared: [...s.review.shared].map(([path, holders]) => [path, holders.length]),
  });
  const edit = (s: ReturnType<typeof setup>) => {
    s.review.toggleKeep(1, 2);
    s.review.groups[4]!.keepIdxs = new Set([1, 2]);
  };

  it('its shared photos and keep summary, then after keep changes', async () => {
    const { files, groups } = result('p');
    const plain = setup();
    plain.review.setScanResult(files, groups, FOLDER, [FOLDER], 'sess-1');
    const want = [views(plain)];
    edit(plain);
    want.push(views(plain));
    expect(want[0]!.shared.length).toBeGreaterThan(0);

    const s = setup();
    // The result before stays on show and is edited and summed while the next is made ready.
    const before = result('q');
    s.review.setScanResult(before.files, before.groups, FOLDER, [FOLDER], 'sess-0');
    void s.review.sim;
    const ready = reviewResultInPieces(files, groups, defaultKeepPolicy(), pieceClock(0));
    s.review.toggleKeep(0, 1);
    void s.review.sim;
    const marked = await ready;
    s.review.setScanResult(files, groups, FOLDER, [FOLDER], 'sess-1', marked);
    const got = [views(s)];
    edit(s);
    got.push(views(s));
    expect(got).toEqual(want);
  });
});
