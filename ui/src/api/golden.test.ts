// A scan reply written by the native serializer (its test keeps this copy current) keeps the
// page's contract with nothing to report and nothing stripped.

import { readFileSync } from 'node:fs';
import { beforeEach, expect, it, vi } from 'vitest';
import { installTestShell, repoPath } from '../testing/testSupport';
import { checkContract, ScanOutputContract } from './contract';

const replies: unknown[] = JSON.parse(readFileSync(repoPath('ui/src/testing/fixtures/scan_output.golden.json'), 'utf8'));

beforeEach(() => {
  installTestShell();
});

it.each(replies.map((r, i) => [i === 0 ? 'every field filled' : 'optional fields empty', r]))(
  'the golden scan reply with %s passes with no violation',
  (_name, reply) => {
    const consoleError = vi.spyOn(console, 'error');
    expect(checkContract('scan_folder reply', ScanOutputContract, reply)).toEqual(reply);
    expect(consoleError).not.toHaveBeenCalled();
  },
);
