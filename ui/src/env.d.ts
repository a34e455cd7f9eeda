/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

interface ImportMetaEnv {
  /** Identifier of the feedback form service's form; empty means feedback goes by mail only. */
  readonly VITE_FEEDBACK_FORM_ID?: string;
  /** "1" builds the page with the fake shell for running it in a plain browser. */
  readonly VITE_FAKE_SHELL?: string;
}
