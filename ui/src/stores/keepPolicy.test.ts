import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPinia } from '../testing/testSupport';
import { PREF_KEYS } from '../util/localPrefs';
import { useKeepPolicyStore } from './keepPolicy';

const KEY = PREF_KEYS.keepPolicy;
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null');
const custom = { id: 'mine', name: 'My rule', rules: [{ id: 'm', field: 'iso', op: 'lte', value: '200', action: 'keep' }] };

function open(record?: unknown) {
  localStorage.clear();
  if (record !== undefined) localStorage.setItem(KEY, typeof record === 'string' ? record : JSON.stringify(record));
  freshPinia();
  return useKeepPolicyStore();
}

beforeEach(() => localStorage.clear());

describe('keepPolicy store', () => {
  it('reads the record once, on first use; a malformed one gives the defaults without a write', () => {
    const kp = open('{"mode":');
    expect([kp.policy.mode, kp.presetId, kp.customPresets, kp.ruleLabel]).toEqual(['one', '', [], 'No rule (count only)']);
    expect(localStorage.getItem(KEY)).toBe('{"mode":');
  });

  it('lists the built-in presets in order, then the stored ones', () => {
    const kp = open({ customPresets: [custom] });
    expect(kp.allPresets.map((p) => p.id)).toEqual(['raw-over-jpeg', 'skip-previews', 'strong-shots', 'mine']);
  });

  it('applyPreset copies the rules, selects the preset and writes the record with unknown keys kept', () => {
    const kp = open({ mode: 'fixed', fixedN: 2, theme: 'sepia', customPresets: [custom] });
    kp.applyPreset('strong-shots');
    expect(kp.ruleLabel).toBe('Keep strong shots, drop weak ones');
    kp.policy.rules[0]!.value = '71';
    expect(kp.allPresets[2]!.rules[0]!.value).toBe('70');
    expect(stored()).toMatchObject({
      theme: 'sepia',
      mode: 'fixed',
      fixedN: 2,
      presetId: 'strong-shots',
      customPresets: [custom],
      rules: [{ id: 'strong-keep', value: '70' }, { id: 'weak-drop', value: '40' }],
    });
  });

  it.each([
    { name: 'a value with surrounding spaces', edit: { value: ' 70 ' }, active: true },
    { name: 'another value', edit: { value: '69' }, active: false },
    { name: 'another operator', edit: { op: 'lte' }, active: false },
    { name: 'another action', edit: { action: 'drop' as const }, active: false },
  ])('activePreset after $name: $active', ({ edit, active }) => {
    const kp = open();
    kp.applyPreset('strong-shots');
    kp.policy.rules = [{ ...kp.policy.rules[0]!, ...edit }, kp.policy.rules[1]!];
    expect(kp.activePreset?.id ?? null).toBe(active ? 'strong-shots' : null);
    expect(kp.ruleLabel).toBe(active ? 'Keep strong shots, drop weak ones' : 'Custom rules');
  });

  it('a stored preset id whose rules differ is no active preset', () => {
    const kp = open({ presetId: 'skip-previews', rules: [{ id: 'x', field: 'size', op: 'lte', value: '300', action: 'drop' }] });
    expect([kp.activePreset, kp.ruleLabel]).toEqual([null, 'Custom rules']);
  });

  it('"" clears the rules and the preset; an unknown id changes and writes nothing', () => {
    const kp = open();
    kp.applyPreset('raw-over-jpeg');
    localStorage.removeItem(KEY);
    kp.applyPreset('no-such-preset');
    expect([kp.presetId, localStorage.getItem(KEY)]).toEqual(['raw-over-jpeg', null]);
    kp.applyPreset('');
    expect([kp.policy.rules, kp.presetId, kp.activePreset]).toEqual([[], '', null]);
    expect(stored()).toMatchObject({ rules: [], presetId: '' });
  });

  it('a storage that refuses writes keeps the policy in force', () => {
    const kp = open();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    kp.applyPreset('skip-previews');
    expect(kp.ruleLabel).toBe('Ignore files under 200 KB');
  });
});
