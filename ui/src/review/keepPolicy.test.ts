import { describe, expect, it } from 'vitest';
import {
  BUILT_IN_PRESETS,
  computeKeepSet,
  defaultKeepPolicy,
  parseStoredPolicy,
  sameRules,
  type KeepPolicy,
  type KeepRule,
} from './keepPolicy';
import type { PhotoFile, SimilarityGroup } from '../api/types';

/** A photo named by its extension ("jpg", "cr3", or "" for none) and a few fields. */
function ph(name: string, fields: Partial<PhotoFile> = {}): PhotoFile {
  const dot = name.lastIndexOf('.');
  return {
    path: `/p/${name}`,
    size: 3_000_000,
    modified_secs: 1_600_000_000,
    extension: dot >= 0 ? name.slice(dot + 1) : '',
    ...fields,
  };
}
const rec = { recommended: true };
const group = (photos: PhotoFile[], cluster_id: number | null = null): SimilarityGroup => ({
  photos,
  reclaimable_bytes: 0,
  auto_marked: false,
  cluster_id,
  algo: 'dhash',
});
const jpgs = (n: number, flagged: number[] = []) =>
  Array.from({ length: n }, (_, i) => ph(`${i}.jpg`, flagged.includes(i) ? rec : {}));
const policyWith = (p: Partial<KeepPolicy>): KeepPolicy => ({ ...defaultKeepPolicy(), ...p });
const rule = (field: string, op: string, value: string, action: 'keep' | 'drop' = 'keep'): KeepRule => ({
  id: `${field}-${op}`,
  field,
  op,
  value,
  action,
});
const preset = (id: string) => BUILT_IN_PRESETS.find((p) => p.id === id)!.rules;
const unflagged = { recommended: false };
const modifiedIn = (year: number) => new Date(year, 5, 1).getTime() / 1000;

describe('computeKeepSet', () => {
  const dynamic = policyWith({ mode: 'dynamic' });
  it.each([
    // The count path.
    { name: 'default: 2 of 5 recommended keeps those two', photos: jpgs(5, [0, 1]), want: [0, 1] },
    { name: 'default: none recommended keeps the first', photos: jpgs(5), want: [0] },
    { name: 'default: recommended 2 and 4 of 5', photos: jpgs(5, [2, 4]), want: [2, 4] },
    { name: 'fixed 3 on a group of 2 keeps both', photos: jpgs(2), policy: policyWith({ mode: 'fixed', fixedN: 3 }), want: [0, 1] },
    { name: 'fixed 0 keeps one', photos: jpgs(4), policy: policyWith({ mode: 'fixed', fixedN: 0 }), want: [0] },
    { name: 'fixed 2.5 rounds halves upward', photos: jpgs(5), policy: policyWith({ mode: 'fixed', fixedN: 2.5 }), want: [0, 1, 2] },
    { name: 'fixed NaN keeps one', photos: jpgs(3), policy: policyWith({ mode: 'fixed', fixedN: Number.NaN }), want: [0] },
    { name: 'count 2 with only photo 3 of 4 flagged takes 0 and 1', photos: jpgs(4, [2]), policy: policyWith({ mode: 'fixed', fixedN: 2 }), want: [0, 1] },
    { name: 'count 2 with photos 2 and 4 flagged takes them', photos: jpgs(4, [1, 3]), policy: policyWith({ mode: 'fixed', fixedN: 2 }), want: [1, 3] },
    { name: 'an unknown mode counts as "one"', photos: jpgs(4, [3]), policy: policyWith({ mode: 'most' }), want: [3] },
    { name: 'dynamic: a group of 2 keeps 1', photos: jpgs(2), policy: dynamic, want: [0] },
    { name: 'dynamic: a group of 3 keeps 1', photos: jpgs(3), policy: dynamic, want: [0] },
    { name: 'dynamic: a group of 4 keeps 2', photos: jpgs(4), policy: dynamic, want: [0, 1] },
    { name: 'dynamic: a group of 8 keeps 2', photos: jpgs(8), policy: dynamic, want: [0, 1] },
    { name: 'dynamic: a group of 9 keeps 3', photos: jpgs(9), policy: dynamic, want: [0, 1, 2] },
    {
      name: 'dynamic: every maxSize below the size takes the largest one (list unsorted)',
      photos: jpgs(6),
      policy: policyWith({ mode: 'dynamic', dynamicRules: [{ maxSize: 4, keep: 2 }, { maxSize: 2, keep: 1 }] }),
      want: [0, 1],
    },
    {
      name: 'dynamic: a rule without keep keeps one',
      photos: jpgs(3),
      policy: policyWith({ mode: 'dynamic', dynamicRules: [{ maxSize: 5 }] }),
      want: [0],
    },
    // Overrides win over rules and modes.
    {
      name: 'override cluster:7 ignores the rules and keeps its count',
      photos: [ph('a.jpg'), ph('b.cr3'), ph('c.jpg')],
      cluster: 7,
      policy: policyWith({ rules: preset('raw-over-jpeg'), overrides: { 'cluster:7': 2 } }),
      want: [0, 1],
    },
    {
      name: 'an override above the group size keeps every photo',
      photos: jpgs(3),
      cluster: 7,
      policy: policyWith({ overrides: { 'cluster:7': 10 } }),
      want: [0, 1, 2],
    },
    { name: 'gi:4 applies at position 4 without a cluster id', photos: jpgs(4), position: 4, policy: policyWith({ overrides: { 'gi:4': 3 } }), want: [0, 1, 2] },
    { name: 'gi:4 does not apply at position 3', photos: jpgs(4), position: 3, policy: policyWith({ overrides: { 'gi:4': 3 } }), want: [0] },
    {
      name: 'a null override is no entry: the rules decide',
      photos: [ph('a.jpg'), ph('b.cr3')],
      cluster: 7,
      policy: policyWith({ rules: preset('raw-over-jpeg'), overrides: { 'cluster:7': null } }),
      want: [1],
    },
    // The presets.
    { name: 'RAW over JPEG: two JPEG and two CR3 keep both CR3', photos: [ph('a.jpg'), ph('b.cr3'), ph('c.jpg'), ph('d.cr3')], policy: policyWith({ rules: preset('raw-over-jpeg') }), want: [1, 3] },
    { name: 'RAW over JPEG: three JPEG fall back to the count over all', photos: jpgs(3, [1]), policy: policyWith({ rules: preset('raw-over-jpeg') }), want: [1] },
    { name: 'RAW over JPEG: a GIF beside JPEGs is the only candidate', photos: [ph('a.jpg'), ph('b.png'), ph('c.gif')], policy: policyWith({ rules: preset('raw-over-jpeg') }), want: [2] },
    // "Ignore files under 200 KB": those files are never moved, and the count looks past them.
    {
      name: 'ignore small files: an original and its small copies all stay',
      photos: [ph('a.jpg', { size: 100 * 1024 }), ph('b.jpg', { size: 200 * 1024 }), ph('c.jpg', { size: 200 * 1024 + 1 })],
      policy: policyWith({ rules: preset('skip-previews') }),
      want: [0, 1, 2],
    },
    {
      name: 'ignore small files: the count keeps one of the large ones, the small one stays',
      photos: [ph('a.jpg', { size: 66 * 1024, recommended: true }), ph('b.jpg'), ph('c.jpg', { recommended: true })],
      policy: policyWith({ rules: preset('skip-previews') }),
      want: [0, 2],
    },
    {
      name: 'ignore small files: a group of small files is left alone',
      photos: [ph('a.jpg', { size: 66 * 1024 }), ph('b.jpg', { size: 60 * 1024 })],
      policy: policyWith({ rules: preset('skip-previews') }),
      want: [0, 1],
    },
    {
      name: 'an ignore rule beside a keep rule: the kept and the ignored stay',
      photos: [ph('a.jpg', { size: 10 * 1024 }), ph('b.cr3'), ph('c.jpg'), ph('d.jpg')],
      policy: policyWith({ rules: [...preset('skip-previews'), ...preset('raw-over-jpeg')] }),
      want: [0, 1],
    },
    {
      name: 'strong shots: all scoring 70 or more are kept',
      photos: [ph('a.jpg', { composite_score: 75 }), ph('b.jpg', { composite_score: 50 }), ph('c.jpg', { composite_score: 70 })],
      policy: policyWith({ rules: preset('strong-shots') }),
      want: [0, 2],
    },
    {
      name: 'strong shots: a composite 0 is a score (the tech score does not stand in)',
      photos: [ph('a.jpg', { composite_score: 0, tech_score: 90 }), ph('b.jpg', { composite_score: 55 })],
      policy: policyWith({ rules: preset('strong-shots') }),
      want: [1],
    },
    {
      name: 'strong shots: without a composite the tech score counts',
      photos: [ph('a.jpg', { tech_score: 30 }), ph('b.jpg', { composite_score: null, tech_score: 80 })],
      policy: policyWith({ rules: preset('strong-shots') }),
      want: [1],
    },
    // Rule values.
    {
      name: 'extension ".JPG, png" matches jpg and png, also from the file name',
      photos: [ph('a.gif'), ph('b.JPG'), { ...ph('c'), path: '/p/C.PNG', extension: '' }],
      policy: policyWith({ rules: [rule('extension', 'in', '.JPG, png')] }),
      want: [1, 2],
    },
    {
      name: 'a dot-file name has no extension; a backslash ends the folder part',
      photos: [{ ...ph(''), path: '/p/.jpg', extension: '' }, { ...ph(''), path: 'C:\\x.y\\photo', extension: '' }, ph('b.jpg')],
      policy: policyWith({ rules: [rule('extension', 'not_in', 'jpg,y')] }),
      want: [0, 1],
    },
    { name: 'an empty extension list never matches, with not_in too', photos: jpgs(3, [2]), policy: policyWith({ rules: [rule('extension', 'not_in', ' , ')] }), want: [2] },
    {
      name: 'a size rule with an empty value compares against 0',
      photos: [ph('a.jpg', { size: 0 }), ph('b.jpg', { size: 10 })],
      policy: policyWith({ rules: [rule('size', 'lte', '', 'drop')] }),
      want: [1],
    },
    {
      name: 'megapixels need both sides above 0',
      photos: [ph('a.jpg', { width: 0, height: 9000 }), ph('b.jpg', { width: 4000, height: 3000 })],
      policy: policyWith({ rules: [rule('pixels', 'gte', '12')] }),
      want: [1],
    },
    {
      name: 'ISO lte keeps the low-ISO photos; a photo without ISO does not match',
      photos: [ph('a.jpg', { iso: 3200 }), ph('b.jpg', { iso: null }), ph('c.jpg', { iso: 100 })],
      policy: policyWith({ rules: [rule('iso', 'lte', ' 400 ')] }),
      want: [2],
    },
    {
      name: 'a captured year of 1899 gives way to the modification year',
      photos: [ph('a.jpg', { captured_at: '1899-12-31T00:00:00', modified_secs: modifiedIn(2015) }), ph('b.jpg', { captured_at: '2009-01-01T00:00:00' })],
      policy: policyWith({ rules: [rule('year', 'gte', '2010')] }),
      want: [0],
    },
    {
      name: 'the year 1900 is not taken; without a modification time there is no year',
      photos: [ph('a.jpg', { captured_at: '1900-05-05T00:00:00', modified_secs: 0 }), ph('b.jpg', { captured_at: null, modified_secs: modifiedIn(1990), ...unflagged })],
      policy: policyWith({ rules: [rule('year', 'lte', '1995')] }),
      want: [1],
    },
    { name: 'a value that is not a number never matches', photos: jpgs(2, [1]), policy: policyWith({ rules: [rule('size', 'gte', 'big')] }), want: [1] },
    { name: 'an unknown field never matches', photos: jpgs(2, [1]), policy: policyWith({ rules: [rule('colour', 'gte', '1')] }), want: [1] },
    { name: 'an operator that does not fit its field never matches', photos: jpgs(2, [1]), policy: policyWith({ rules: [rule('size', 'in', '1'), rule('extension', 'gte', 'jpg')] }), want: [1] },
    {
      name: 'the first matching rule decides a photo',
      photos: [ph('a.jpg', { size: 10 }), ph('b.jpg', { size: 10_000_000 })],
      policy: policyWith({ rules: [rule('size', 'lte', '100', 'drop'), rule('extension', 'in', 'jpg', 'keep')] }),
      want: [1],
    },
    {
      name: 'every photo dropped: the count applies to all',
      photos: jpgs(3, [2]),
      policy: policyWith({ rules: [rule('extension', 'in', 'jpg', 'drop')] }),
      want: [2],
    },
    {
      name: 'strong shots: copies that all score 70 or more are told apart by the count, not all kept',
      photos: [ph('a.jpg', { composite_score: 92 }), ph('b.jpg', { composite_score: 93, ...rec }), ph('c.jpg', { composite_score: 90 })],
      policy: policyWith({ rules: preset('strong-shots') }),
      want: [1],
    },
    { name: 'RAW over JPEG: a group of RAW files only keeps by the count', photos: [ph('a.cr3'), ph('b.cr3', rec)], policy: policyWith({ rules: preset('raw-over-jpeg') }), want: [1] },
    {
      name: 'the count over the candidates uses their recommended flags only',
      photos: [ph('a.png', rec), ph('b.jpg'), ph('c.jpg', rec), ph('d.jpg')],
      policy: policyWith({ rules: [rule('extension', 'in', 'png', 'drop')] }),
      want: [2],
    },
  ])('$name', ({ photos, policy = defaultKeepPolicy(), position = 0, cluster = null, want }) => {
    expect([...computeKeepSet(group(photos, cluster), position, policy)]).toEqual(want);
  });

  it('a group without photos gives no position', () => {
    expect(computeKeepSet(group([]), 0, defaultKeepPolicy()).size).toBe(0);
  });
});

describe('the stored record', () => {
  const valid = (i: number) => ({ id: `r${i}`, field: 'size', op: 'lte', value: String(i), action: 'drop' });

  it.each([
    { name: 'nothing stored', text: null },
    { name: 'text that is not JSON', text: '{mode:' },
    { name: 'JSON that is not an object', text: '[{"mode":"fixed"}]' },
    { name: 'a JSON text', text: '"fixed"' },
    { name: 'JSON null', text: 'null' },
  ])('$name gives the defaults', ({ text }) => {
    expect(parseStoredPolicy(text)).toEqual({ policy: defaultKeepPolicy(), presetId: '', customPresets: [], extra: {} });
  });

  it('30 valid rules keep the first 24; invalid ones are dropped one by one', () => {
    const invalid = [
      { field: 'size', op: 'lte', value: '1', action: 'drop' },
      { id: 'x', field: 'size', op: 'lte', value: 1, action: 'drop' },
      { id: 'x', field: 'size', op: 'lte', value: '1', action: 'maybe' },
      'rule',
      null,
    ];
    const rules = [...invalid, ...Array.from({ length: 30 }, (_, i) => valid(i))];
    const { policy } = parseStoredPolicy(JSON.stringify({ rules }));
    expect(policy.rules.map((r) => r.id)).toEqual(Array.from({ length: 24 }, (_, i) => `r${i}`));
  });

  it.each([
    { name: 'the small-files preset as stored before it ignored them', presetId: 'skip-previews', action: 'drop', want: 'ignore' },
    { name: 'the same rule under no preset stays as it is', presetId: '', action: 'drop', want: 'drop' },
    { name: 'the preset as it is now', presetId: 'skip-previews', action: 'ignore', want: 'ignore' },
  ])('$name', ({ presetId, action, want }) => {
    const rules = [{ id: 'tiny-drop', field: 'size', op: 'lte', value: '200', action }];
    expect(parseStoredPolicy(JSON.stringify({ presetId, rules })).policy.rules.map((r) => r.action)).toEqual([want]);
  });

  it('custom presets: an invalid one is removed, the rest keep their valid rules, at most 20', () => {
    const presets = [
      { id: 'gone', name: 'All invalid', rules: [{ id: 'a', field: 'size', value: '1', action: 'delete' }] },
      { id: 'noname', rules: [valid(1)] },
      { id: 'ok', name: 'Good', rules: [valid(1), { id: 'bad' }], extra: 1 },
      ...Array.from({ length: 25 }, (_, i) => ({ id: `p${i}`, name: `P${i}`, rules: [valid(i)] })),
    ];
    const { customPresets } = parseStoredPolicy(JSON.stringify({ customPresets: presets }));
    expect(customPresets[0]).toEqual({ id: 'ok', name: 'Good', rules: [valid(1)] });
    expect(customPresets.map((p) => p.id)).toEqual(['ok', ...Array.from({ length: 19 }, (_, i) => `p${i}`)]);
  });

  it.each([
    { name: 'an empty dynamicRules list', stored: { dynamicRules: [] }, key: 'dynamicRules', want: defaultKeepPolicy().dynamicRules },
    { name: 'dynamicRules that is not a list', stored: { dynamicRules: { maxSize: 3 } }, key: 'dynamicRules', want: defaultKeepPolicy().dynamicRules },
    { name: 'dynamic entries, not inspected', stored: { dynamicRules: [7] }, key: 'dynamicRules', want: [7] },
    { name: 'overrides as a list', stored: { overrides: [1, 2] }, key: 'overrides', want: {} },
    { name: 'overrides as an object', stored: { overrides: { 'gi:1': 2 } }, key: 'overrides', want: { 'gi:1': 2 } },
    { name: 'rules that are not a list', stored: { rules: 'raw' }, key: 'rules', want: [] },
    { name: 'mode as stored', stored: { mode: 'fixed' }, key: 'mode', want: 'fixed' },
    { name: 'fixedN as stored', stored: { fixedN: '3' }, key: 'fixedN', want: '3' },
  ])('$name', ({ stored, key, want }) => {
    expect(parseStoredPolicy(JSON.stringify(stored)).policy[key as keyof KeepPolicy]).toEqual(want);
  });

  it('presetId must be a text; unknown keys are kept aside', () => {
    expect(parseStoredPolicy('{"presetId":3,"theme":"x","v":[1]}')).toMatchObject({ presetId: '', extra: { theme: 'x', v: [1] } });
    expect(parseStoredPolicy('{"presetId":"strong-shots"}').presetId).toBe('strong-shots');
  });
});

describe('sameRules', () => {
  const base = preset('strong-shots');
  it.each([
    { name: 'other ids, values with spaces', other: base.map((r) => ({ ...r, id: 'x', value: ` ${r.value}  ` })), same: true },
    { name: 'one rule fewer', other: base.slice(1), same: false },
    { name: 'another field', other: [{ ...base[0]!, field: 'iso' }, base[1]!], same: false },
    { name: 'another operator', other: [base[0]!, { ...base[1]!, op: 'gte' }], same: false },
    { name: 'another value', other: [base[0]!, { ...base[1]!, value: '41' }], same: false },
    { name: 'another action', other: [{ ...base[0]!, action: 'drop' as const }, base[1]!], same: false },
  ])('$name: $same', ({ other, same }) => {
    expect(sameRules(base, other)).toBe(same);
  });
});
