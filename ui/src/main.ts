// The page's entry: reporters and listeners first, then the application with its stores.

import { createPinia } from 'pinia';
import { createApp } from 'vue';
import App from './App.vue';
import { installImageListeners, thumbDirective } from './images/images';
import { appErrorHandler, installPageReporters } from './api/reporters';
import './styles/global.css';

/**
 * Outside the application (a plain browser, the page harness) the shell is absent; the
 * address switch "?fake-shell" or the build setting VITE_FAKE_SHELL=1 puts the fake in its
 * place. Inside the application the shell is always there first, so the switch does nothing.
 */
async function ensureShell(): Promise<boolean> {
  const wanted = import.meta.env.VITE_FAKE_SHELL === '1' || new URLSearchParams(location.search).has('fake-shell');
  if (window.__zeph || !wanted) return false;
  const fake = await import('./testing/shellFake');
  fake.installFakeShell(window, fake.fakeOptionsFromQuery(location.search));
  return true;
}

async function boot(): Promise<void> {
  installImageListeners();
  installPageReporters(window);
  const faked = await ensureShell();
  const app = createApp(App);
  app.config.errorHandler = appErrorHandler;
  app.directive('thumb', thumbDirective);
  const pinia = createPinia();
  app.use(pinia);
  // With the fake shell only: the harness's way to put a sample result in place.
  if (faked) (await import('./testing/harnessHooks')).installHarnessHooks(window, pinia);
  app.mount('#app');
}

void boot();
