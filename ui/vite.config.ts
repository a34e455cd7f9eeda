import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

// The page is served by the native shell from its embedded asset table at zeph://localhost/:
// absolute asset paths, no source maps, no inlined assets, so every build of the same sources
// gives the same files.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  preview: { host: '127.0.0.1', strictPort: false },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testing/setup.ts'],
    benchmark: { include: ['src/**/*.bench.ts'] },
    restoreMocks: true,
    // A fixed zone with no daylight saving, eight hours from UTC, so local and UTC dates differ.
    env: { TZ: 'Asia/Taipei' },
  },
});
