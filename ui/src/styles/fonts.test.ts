import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { repoPath } from '../testing/testSupport';

const css = readFileSync(repoPath('ui/src/styles/global.css'), 'utf8');

/** The families of a custom property's font stack, unquoted. */
function stack(name: string): string[] {
  const m = new RegExp(`${name}:\\s*([^;]+);`).exec(css);
  return (m?.[1] ?? '').split(',').map((f) => f.trim().replace(/^'|'$/g, ''));
}

describe('font stacks', () => {
  it.each(['--font', '--mono'])('%s names a colour emoji face ahead of its generic family', (name) => {
    const families = stack(name);
    const emoji = families.indexOf('Noto Color Emoji');
    expect(emoji).toBeGreaterThan(0);
    expect(emoji).toBeLessThan(families.length - 1);
    expect(['sans-serif', 'monospace']).toContain(families.at(-1));
  });
});
