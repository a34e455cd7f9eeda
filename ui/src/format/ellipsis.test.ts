import { describe, expect, it } from 'vitest';
import { distinctEnds, nameParts, pathParts } from './ellipsis';

describe('middle ellipsis parts', () => {
  it.each([
    ['a long camera name keeps its last digits and extension', 'PXL_20230612_184455123.jpg', 'PXL_20230612_18445', '5123.jpg'],
    ['a long extension stays whole with three characters before it', 'holiday-scan.tiff', 'holiday-s', 'can.tiff'],
    ['a short name is all tail', 'a.jpg', '', 'a.jpg'],
    ['a name without extension keeps its end', 'README-photo-list', 'README-ph', 'oto-list'],
  ])('name: %s', (_, name, head, tail) => {
    expect(nameParts(name)).toEqual({ lead: '', head, tail });
  });

  it.each([
    ['the last folder stays with its slash', '/home/me/Pictures/Lisbon 2023', '/home/me/Pictures', '/Lisbon 2023'],
    ['a trailing slash stays with the last folder', '/home/me/Photos/Trip/', '/home/me/Photos', '/Trip/'],
    ['a bare name', 'trip.2', '', 'trip.2'],
    // A backslash is an ordinary character of a Linux name.
    ['a backslash does not cut', '/srv/a\\b', '/srv', '/a\\b'],
  ])('path: %s', (_, path, head, tail) => {
    expect(pathParts(path)).toEqual({ lead: '', head, tail });
  });
});

describe('distinct ends of a group', () => {
  it('different names stand alone; equal names take as many folders as tell them apart', () => {
    expect(
      distinctEnds([
        '/p/Lisbon 2023/IMG_2041.JPG',
        '/p/Backup/Phone/IMG_2041.JPG',
        '/p/Backup/Tablet/IMG_2041.JPG',
        '/p/Lisbon 2023/IMG_2042.JPG',
      ]),
    ).toEqual([
      { dir: 'Lisbon 2023', name: 'IMG_2041.JPG' },
      { dir: 'Phone', name: 'IMG_2041.JPG' },
      { dir: 'Tablet', name: 'IMG_2041.JPG' },
      { dir: '', name: 'IMG_2042.JPG' },
    ]);
  });

  it('one folder inside another: the shallower path shows all it has', () => {
    expect(distinctEnds(['/a/x.jpg', '/b/a/x.jpg'])).toEqual([
      { dir: 'a', name: 'x.jpg' },
      { dir: 'b/a', name: 'x.jpg' },
    ]);
  });

  it('a path listed twice settles at its whole length', () => {
    expect(distinctEnds(['/a/x.jpg', '/a/x.jpg'])).toEqual([
      { dir: 'a', name: 'x.jpg' },
      { dir: 'a', name: 'x.jpg' },
    ]);
  });
});
