import { describe, expect, it } from 'vitest';
import { reviewGroup, type ReviewGroup } from './keepSets';
import { mergePreviewGroups } from './previewMerge';
import type { SimilarityGroup } from './types';

/** A group of the named photos ("a b c"), with a cluster id when given. */
const grp = (paths: string, cluster_id: number | null = null): SimilarityGroup => ({
  photos: paths.split(' ').map((p) => ({ path: `/p/${p}`, size: 1, modified_secs: 0, extension: 'jpg' })),
  reclaimable_bytes: 0,
  auto_marked: false,
  cluster_id,
  algo: 'dhash',
});
const live = (paths: string, keep: number[], cluster_id: number | null = null): ReviewGroup =>
  reviewGroup(grp(paths, cluster_id), new Set(keep));
/** Each group as "its photo names|its keep set". */
const shape = (groups: readonly ReviewGroup[]) =>
  groups.map((g) => `${g.photos.map((p) => p.path.slice(3)).join(' ')}|${[...(g.keepIdxs ?? [])].join(',')}`);

describe('mergePreviewGroups', () => {
  it.each([
    { name: 'the first group of a cluster id counts once', earlier: [], incoming: [grp('a b', 1), grp('c', 1)], want: ['a b|'] },
    { name: 'groups without a cluster id are one when their paths are', earlier: [], incoming: [grp('b a'), grp('a b'), grp('a c')], want: ['b a|', 'a c|'] },
    {
      name: 'covering every earlier photo with as many groups replaces the list and clears its ticks',
      earlier: [live('a b', [1])],
      incoming: [grp('d e'), grp('a b c')],
      want: ['d e|', 'a b c|'],
    },
    {
      name: 'covering with fewer groups merges: the first match grows, the other earlier group stays',
      earlier: [live('a b', [1]), live('c d', [0])],
      incoming: [grp('a b c d')],
      want: ['a b c d|1', 'c d|0'],
    },
    { name: 'a shared path extends the group and keeps its set', earlier: [live('a b', [1])], incoming: [grp('b c')], want: ['a b c|1'] },
    { name: 'the same cluster id extends a group with no shared path', earlier: [live('a', [0], 5), live('z', [0])], incoming: [grp('x', 5)], want: ['a x|0', 'z|0'] },
    {
      name: 'both tests run at each earlier group: a path match before a later cluster match wins',
      earlier: [live('p', [0], 1), live('q', [0], 2)],
      incoming: [grp('p r', 2)],
      want: ['p r|0', 'q|0'],
    },
    {
      name: 'a second incoming group for the same earlier group adds what it lacks',
      earlier: [live('a', [0]), live('z', [0])],
      incoming: [grp('a b'), grp('c a b')],
      want: ['a b c|0', 'z|0'],
    },
    {
      name: 'new groups come in incoming order with an empty set, unmatched earlier groups after',
      earlier: [live('a', [0]), live('z', [0])],
      incoming: [grp('n1'), grp('a b'), grp('n2')],
      want: ['n1|', 'a b|0', 'n2|', 'z|0'],
    },
  ])('$name', ({ earlier, incoming, want }) => {
    expect(shape(mergePreviewGroups(earlier, incoming))).toEqual(want);
  });

  it('never holds more than the cap: new groups first, then earlier ones', () => {
    const earlier = Array.from({ length: 150 }, (_, i) => live(`e${i}`, [0]));
    const incoming = Array.from({ length: 100 }, (_, i) => grp(`n${i}`));
    const out = mergePreviewGroups(earlier, incoming, 200);
    expect(out).toHaveLength(200);
    expect([shape(out)[99], shape(out)[100], shape(out)[199]]).toEqual(['n99|', 'e0|0', 'e99|0']);
    expect(mergePreviewGroups([], Array.from({ length: 250 }, (_, i) => grp(`x${i}`)))).toHaveLength(200);
  });

  it('leaves the earlier groups as they were', () => {
    const earlier = [live('a b', [1])];
    mergePreviewGroups(earlier, [grp('b c')]);
    expect(shape(earlier)).toEqual(['a b|1']);
  });

  // A literal reading of the rules (nested scans, no maps) against the fast one.
  function literal(earlier: ReviewGroup[], incomingRaw: SimilarityGroup[], cap: number): string[] {
    const key = (g: SimilarityGroup) => (g.cluster_id != null ? `cid:${g.cluster_id}` : g.photos.map((p) => p.path).sort().join('\n'));
    const incoming: SimilarityGroup[] = [];
    for (const g of incomingRaw) if (!incoming.some((h) => key(h) === key(g))) incoming.push(g);
    const paths = (g: SimilarityGroup) => g.photos.map((p) => p.path);
    const allIn = incoming.flatMap(paths);
    let out: { photos: string[]; keep: number[] }[];
    if (earlier.length > 0 && earlier.every((g) => paths(g).every((p) => allIn.includes(p))) && incoming.length >= earlier.length) {
      out = incoming.map((g) => ({ photos: paths(g), keep: [] }));
    } else {
      out = [];
      const mergedInto: (number | undefined)[] = [];
      for (const g of incoming) {
        let found = -1;
        for (let i = 0; i < earlier.length && found < 0; i++) {
          const e = earlier[i]!;
          const sameCluster = e.cluster_id != null && g.cluster_id != null && e.cluster_id === g.cluster_id;
          if (sameCluster || paths(e).some((p) => paths(g).includes(p))) found = i;
        }
        if (found < 0) {
          out.push({ photos: paths(g), keep: [] });
          continue;
        }
        if (mergedInto[found] === undefined) {
          mergedInto[found] = out.length;
          out.push({ photos: paths(earlier[found]!), keep: [...(earlier[found]!.keepIdxs ?? [])] });
        }
        const entry = out[mergedInto[found]!]!;
        for (const p of paths(g)) if (!entry.photos.includes(p)) entry.photos.push(p);
      }
      earlier.forEach((e, i) => {
        if (mergedInto[i] === undefined) out.push({ photos: paths(e), keep: [...(e.keepIdxs ?? [])] });
      });
    }
    return out.slice(0, cap).map((g) => `${g.photos.map((p) => p.slice(3)).join(' ')}|${g.keep.join(',')}`);
  }

  it('matches a literal reading of the rules on random events', () => {
    const seed = 20_240_501;
    let state = seed;
    const rand = (n: number) => {
      state = (Math.imul(state, 1_103_515_245) + 12_345) >>> 0;
      return (state >>> 8) % n;
    };
    const randomGroups = (count: number) =>
      Array.from({ length: count }, () => {
        const size = 1 + rand(4);
        const names = Array.from({ length: size }, () => `f${rand(40)}`);
        return grp([...new Set(names)].join(' '), rand(3) === 0 ? rand(8) : null);
      });
    for (let round = 0; round < 300; round++) {
      const earlier = mergePreviewGroups([], randomGroups(rand(8))).map((g, i) => reviewGroup(g, new Set(i % 2 ? [0] : [])));
      const incoming = randomGroups(rand(10));
      const cap = 1 + rand(12);
      expect(shape(mergePreviewGroups(earlier, incoming, cap)), `seed ${seed}, round ${round}`).toEqual(
        literal(earlier, incoming, cap),
      );
    }
  });
});
