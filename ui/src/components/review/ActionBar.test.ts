import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { BUILT_IN_PRESETS } from '../../review/keepPolicy';
import ActionBar from './ActionBar.vue';

// Mounted without any store: the bar shows its properties and emits intents only.
const bar = (over: Record<string, unknown> = {}) =>
  mount(ActionBar, {
    props: {
      places: [
        { place: 'Hualien', count: 2 },
        { place: 'Taipei', count: 1 },
      ],
      placeFilter: 'Taipei',
      memoryRestored: 2,
      presets: BUILT_IN_PRESETS,
      activePresetId: null,
      rules: [{ id: 'x', field: 'size', op: 'lte', value: '9', action: 'drop' }],
      scanning: false,
      folder: '/home/me/Pictures',
      groupCount: 1,
      fileCount: 3,
      reclaimableBytes: 2048,
      toDelete: 4,
      exporting: '',
      exportDisabled: false,
      deleteProgress: { done: 3, total: 4, visible: true },
      ...over,
    },
  });

describe('review action bar', () => {
  it('shows what it is given', () => {
    const w = bar();
    expect(w.findAll('.chip').map((c) => [c.text(), c.classes('active')])).toEqual([
      ['Hualien (2)', false],
      ['Taipei (1)', true],
    ]);
    expect(w.get('.ra-memory').text()).toBe('2 groups kept your choices from the last review of this folder. Forget them');
    expect([(w.get('select').element as HTMLSelectElement).value, w.get('.ra-rule .hint').text()]).toEqual(['__custom', 'drop size']);
    expect(w.get('.ra-counts').text()).toBe('1 group · 3 files · 2.0 KB to free');
    expect(w.get('.ra-progress .progress-bar').attributes('style')).toContain('width: 75%');
    expect(w.get('.ra-progress .hint').text()).toBe('Purging 3/4…');
  });

  it.each([
    { name: 'with photos to purge', over: {}, disabled: false },
    { name: 'with none', over: { toDelete: 0 }, disabled: true },
    // The result on show is about to be replaced: its purge is not offered.
    { name: 'while a scan runs', over: { scanning: true }, disabled: true },
  ])('"Purge all others" $name: disabled $disabled', ({ over, disabled }) => {
    const button = bar(over).get('.btn-delete');
    expect((button.element as HTMLButtonElement).disabled).toBe(disabled);
    if ('scanning' in over) expect(button.attributes('title')).toBe('Wait for the scan to finish — its result replaces this one');
  });

  it('emits each intent, and none for the custom-rules entry', async () => {
    const w = bar({ activePresetId: BUILT_IN_PRESETS[1]!.id });
    expect(w.findAll('option').map((o) => o.attributes('value'))).not.toContain('__custom');
    await w.findAll('.chip')[0]!.trigger('click');
    await w.get('select').setValue(BUILT_IN_PRESETS[0]!.id);
    await w.get('select').setValue('');
    await w.get('.ra-memory button').trigger('click');
    const [report, csv, purge] = w.findAll('.ra-buttons button');
    await report!.trigger('click');
    await csv!.trigger('click');
    await purge!.trigger('click');
    expect(w.emitted()).toMatchObject({
      togglePlace: [['Hualien']],
      chooseRule: [[BUILT_IN_PRESETS[0]!.id], ['']],
      forgetMemory: [[]],
      export: [['report'], ['csv']],
      purgeAll: [[]],
    });
    const custom = bar();
    await custom.get('select').setValue('__custom');
    expect(custom.emitted('chooseRule')).toBeUndefined();
  });
});
