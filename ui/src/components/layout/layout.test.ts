import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { h } from 'vue';
import { PageHeader, PageShell, SectionBlock } from './index';

describe('layout blocks', () => {
  it.each([
    { maxWidth: undefined, classes: ['page', 'page-reading'] },
    { maxWidth: 'wide' as const, classes: ['page', 'page-wide'] },
  ])('PageShell $maxWidth', ({ maxWidth, classes }) => {
    const w = mount(PageShell, { props: maxWidth ? { maxWidth } : {}, slots: { default: () => 'body' } });
    expect(w.classes()).toEqual(classes);
    expect(w.text()).toBe('body');
  });

  it.each([
    { name: 'title and sub', props: { title: 'Settings', sub: 'All of them' }, actions: false, html: ['h1.page-title', 'p.page-sub'], missing: ['.page-head-actions'] },
    { name: 'no sub', props: { title: 'About' }, actions: true, html: ['h1.page-title', '.page-head-actions button'], missing: ['.page-sub'] },
    { name: 'no title', props: { sub: 'Newest first' }, actions: true, html: ['p.page-sub', '.page-head-actions button'], missing: ['h1'] },
  ])('PageHeader with $name', ({ props, actions, html, missing }) => {
    const w = mount(PageHeader, { props, slots: actions ? { actions: () => h('button', 'Go') } : {} });
    expect(w.element.tagName).toBe('HEADER');
    for (const sel of html) expect(w.find(`.page-head-titles ${sel}, .page-head ${sel}`).exists(), sel).toBe(true);
    for (const sel of missing) expect(w.find(sel).exists(), sel).toBe(false);
  });

  it.each([
    { name: 'neither title nor actions: no head row', title: undefined, actions: false, head: false, titleEl: false },
    { name: 'actions alone: the head row holds only them', title: undefined, actions: true, head: true, titleEl: false },
    { name: 'a title alone', title: 'General', actions: false, head: true, titleEl: true },
  ])('SectionBlock, $name', ({ title, actions, head, titleEl }) => {
    const w = mount(SectionBlock, {
      props: { ...(title ? { title } : {}), hint: 'A hint' },
      slots: { default: () => h('p', 'content'), ...(actions ? { actions: () => h('button', 'Do') } : {}) },
    });
    expect(w.element.tagName).toBe('SECTION');
    expect(w.find('.section-head').exists()).toBe(head);
    expect(w.find('h2.section-title').exists()).toBe(titleEl);
    expect(w.find('.section-actions').exists()).toBe(actions);
    expect(w.get('.section-body').text()).toBe('content');
    expect(w.get('p.section-hint').text()).toBe('A hint');
  });
});
