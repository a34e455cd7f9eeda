import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import type { ScanSessionMeta } from '../../api/types';
import { freshPinia, installTestShell } from '../../testing/testSupport';
import { useReviewStore } from '../../stores/review';
import { useSessionsStore } from '../../stores/sessions';
import SessionTabs from './SessionTabs.vue';

const meta = (id: string, folder: string): ScanSessionMeta => ({
  id,
  folder,
  file_count: 10,
  group_count: 2,
  reclaimable_bytes: 0,
  skipped: 0,
  created_ts: 1_700_000_000_000,
});

describe('saved scan chips', () => {
  it('name each folder so that two are told apart, in the chip and in the removal question', async () => {
    installTestShell();
    const pinia = freshPinia();
    const sessions = useSessionsStore();
    sessions.items = [meta('s1', '/home/me/.local/share'), meta('s2', '/srv/a/default'), meta('s3', '/srv/b/default')];
    const w = mount(SessionTabs, { global: { plugins: [pinia] } });
    await w.vm.$nextTick();
    expect(w.findAll('.st-name').map((n) => n.text())).toEqual(['.local/share', 'a/default', 'b/default']);
    await w.findAll('.st-remove')[2]!.trigger('click');
    expect(useReviewStore().pendingConfirm?.message).toMatch(/^Remove the saved scan of “b\/default”\?/);
  });
});
