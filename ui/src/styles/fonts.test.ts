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
  // After the generic family: the emoji face also has digits and a space, which must come
  // from the text face.
  it.each([
    ['--font', 'sans-serif'],
    ['--mono', 'monospace'],
  ])('%s names a colour emoji face after its generic family', (name, generic) => {
    const families = stack(name);
    const emoji = families.indexOf('Noto Color Emoji');
    expect(families.indexOf(generic)).toBeGreaterThan(0);
    expect(emoji).toBe(families.indexOf(generic) + 1);
  });
});
