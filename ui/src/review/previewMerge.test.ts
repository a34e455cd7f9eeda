import { describe, expect, it } from 'vitest';
import { reviewGroup, type ReviewGroup } from './keepSets';
import { mergePreviewGroups } from './previewMerge';
import type { SimilarityGroup } from '../api/types';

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
      name: 'covering with fewer groups merges: the first match takes the group, the other earlier group loses its photos to it',
      earlier: [live('a b', [1]), live('c d', [0])],
      incoming: [grp('a b c d')],
      want: ['a b c d|1'],
    },
    { name: 'a shared path takes the group and keeps the ticks on the photos still in it', earlier: [live('a b', [1])], incoming: [grp('b c')], want: ['b c|0'] },
    {
      name: 'a group the engine split stays split',
      earlier: [live('a b c d', [0, 3]), live('y z', [0])],
      incoming: [grp('a b'), grp('c d')],
      want: ['a b|0', 'c d|', 'y z|0'],
    },
    {
      name: 'an earlier group keeps only the photos no incoming group holds',
      earlier: [live('a b', [0]), live('c d e', [2])],
      incoming: [grp('a b d')],
      want: ['a b d|0', 'c e|1'],
    },
    { name: 'the same cluster id takes a group with no shared path', earlier: [live('a', [0], 5), live('z', [0])], incoming: [grp('x', 5)], want: ['x|', 'z|0'] },
    {
      name: 'both tests run at each earlier group: a path match before a later cluster match wins',
      earlier: [live('p', [0], 1), live('q', [0], 2)],
      incoming: [grp('p r', 2)],
      want: ['p r|0', 'q|0'],
    },
    {
      name: 'a second incoming group for the same earlier group comes as a new one',
      earlier: [live('a', [0]), live('z', [0])],
      incoming: [grp('a b'), grp('c a b')],
      want: ['a b|0', 'c a b|', 'z|0'],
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
      const taken: boolean[] = [];
      const held = incoming.flatMap(paths);
      for (const g of incoming) {
        let found = -1;
        for (let i = 0; i < earlier.length && found < 0; i++) {
          const e = earlier[i]!;
          const sameCluster = e.cluster_id != null && g.cluster_id != null && e.cluster_id === g.cluster_id;
          if (sameCluster || paths(e).some((p) => paths(g).includes(p))) found = i;
        }
        if (found < 0 || taken[found]) {
          out.push({ photos: paths(g), keep: [] });
          continue;
        }
        taken[found] = true;
        const e = earlier[found]!;
        const kept = [...(e.keepIdxs ?? [])].map((k) => paths(e)[k]);
        out.push({ photos: paths(g), keep: paths(g).flatMap((p, i) => (kept.includes(p) ? [i] : [])) });
      }
      earlier.forEach((e, i) => {
        if (taken[i]) return;
        const left = paths(e).filter((p) => !held.includes(p));
        if (left.length === paths(e).length) out.push({ photos: left, keep: [...(e.keepIdxs ?? [])] });
        else if (left.length >= 2) {
          const kept = [...(e.keepIdxs ?? [])].map((k) => paths(e)[k]);
          out.push({ photos: left, keep: left.flatMap((p, k) => (kept.includes(p) ? [k] : [])) });
        }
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
