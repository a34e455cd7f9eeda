// The keep policy in force, read from local storage on first use and written back on every
// change. The review screen's "Keep rule" choice selects a preset through applyPreset.

import { defineStore } from 'pinia';
import {
  BUILT_IN_PRESETS,
  parseStoredPolicy,
  sameRules,
  type KeepPolicy,
  type KeepPreset,
} from '../review/keepPolicy';
import { localPrefs, PREF_KEYS } from '../util/localPrefs';

export const useKeepPolicyStore = defineStore('keepPolicy', {
  state: () => {
    const stored = parseStoredPolicy(localPrefs.getRaw(PREF_KEYS.keepPolicy, '') || null);
    return {
      policy: stored.policy as KeepPolicy,
      presetId: stored.presetId,
      customPresets: stored.customPresets as KeepPreset[],
      /** Keys of the stored record this page does not know, carried along. */
      extra: stored.extra,
    };
  },
  getters: {
    allPresets: (s): KeepPreset[] => [...BUILT_IN_PRESETS, ...s.customPresets],
    /** The selected preset while the policy's rules still equal its rules. */
    activePreset(): KeepPreset | null {
      if (this.presetId === '') return null;
      const preset = this.allPresets.find((p) => p.id === this.presetId);
      return preset && sameRules(preset.rules, this.policy.rules) ? preset : null;
    },
    ruleLabel(): string {
      if (this.policy.rules.length === 0) return 'No rule (count only)';
      return this.activePreset?.name ?? 'Custom rules';
    },
  },
  actions: {
    /** "" clears the rules; a known id takes copies of its rules; an unknown id changes nothing. */
    applyPreset(id: string) {
      if (id === '') {
        this.policy.rules = [];
        this.presetId = '';
      } else {
        const preset = this.allPresets.find((p) => p.id === id);
        if (!preset) return;
        this.policy.rules = preset.rules.map((r) => ({ ...r }));
        this.presetId = id;
      }
      this.persist();
    },
    persist() {
      const { mode, fixedN, dynamicRules, overrides, rules } = this.policy;
      const record = {
        ...this.extra,
        mode,
        fixedN,
        dynamicRules,
        overrides,
        rules,
        presetId: this.presetId,
        customPresets: this.customPresets,
      };
      localPrefs.setRaw(PREF_KEYS.keepPolicy, JSON.stringify(record));
    },
  },
});
