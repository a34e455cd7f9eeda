// The page table: every page the sidebar offers, in order. Home is part of the entry script;
// every other view is loaded on first use, so it arrives with its own script and style sheet.

import { defineAsyncComponent, type Component } from 'vue';
import HomeView from './views/HomeView.vue';

export type PageId = 'home' | 'review' | 'feedback' | 'settings' | 'history' | 'about';

export interface PageEntry {
  id: PageId;
  label: string;
  heading: string;
  subheading: string;
  view: Component;
  /** Line glyph, and the filled glyph shown while the page is active. */
  icon: string;
  iconActive: string;
}

const lazy = (load: () => Promise<{ default: Component }>) => defineAsyncComponent(load);

export const PAGES: readonly PageEntry[] = [
  {
    id: 'home',
    label: 'Home',
    heading: 'Home:  Choose a folder for scan',
    subheading: 'Choose -> review -> pick -> reclaim',
    view: HomeView,
    icon: 'home',
    iconActive: 'home-filled',
  },
  {
    id: 'review',
    label: 'Review',
    heading: 'Review',
    subheading: 'Decide with AI aid which to keep — the rest goes to the Trash',
    view: lazy(() => import('./views/ReviewView.vue')),
    icon: 'review',
    iconActive: 'review-filled',
  },
  {
    id: 'feedback',
    label: 'Feedback',
    heading: 'Feedback',
    subheading: 'Report a bug or suggest a feature',
    view: lazy(() => import('./views/FeedbackView.vue')),
    icon: 'feedback',
    iconActive: 'feedback-filled',
  },
  {
    id: 'settings',
    label: 'Settings',
    heading: 'Settings',
    subheading: 'Thresholds, strategies, privacy',
    view: lazy(() => import('./views/SettingsView.vue')),
    icon: 'settings',
    iconActive: 'settings-filled',
  },
  {
    id: 'history',
    label: 'Action history',
    heading: 'Action history',
    subheading: 'Photos you moved to the Trash, grouped by date',
    view: lazy(() => import('./views/ActionHistoryView.vue')),
    icon: 'history',
    iconActive: 'history-filled',
  },
  {
    id: 'about',
    label: 'About',
    heading: 'About',
    subheading: 'Version, runtime and support',
    view: lazy(() => import('./views/AboutView.vue')),
    icon: 'about',
    iconActive: 'about-filled',
  },
];

/** The entry of a page id; an unknown id shows the first entry (Home). */
export function pageEntry(id: string): PageEntry {
  return PAGES.find((p) => p.id === id) ?? PAGES[0]!;
}
