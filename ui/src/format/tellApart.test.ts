import { describe, expect, it } from 'vitest';
import { labelText, pathLabel, tellApart, type Piece } from './tellApart';

/** A label written as its pieces: «gives way first», (shared), [differs], {fixed}. */
function spelled(pieces: readonly Piece[]): string {
  const mark = { 'shared-start': ['«', '»'], differs: ['[', ']'], shared: ['(', ')'], fixed: ['{', '}'] } as const;
  return pieces.map((p) => `${mark[p.kind][0]}${p.text}${mark[p.kind][1]}`).join('');
}

describe('labels that tell the photos of a group apart', () => {
  it.each([
    [
      'equal names in different folders: the folder that differs stays, the name gives way',
      ['/home/me/Pictures/WhatsApp Images/IMG-20200512-WA0004.jpg', '/home/me/Pictures/Sent/IMG-20200512-WA0004.jpg'],
      ['[WhatsApp Images]{/}«IMG-20200512-WA0»(004){.jpg}', '[Sent]{/}«IMG-20200512-WA0»(004){.jpg}'],
    ],
    [
      'names that differ in the middle keep the middle, not the shared start and end',
      ['/p/Ubuntu-Mate-Cold-no-logo.png', '/p/Ubuntu-Mate-Warm-no-logo.png', '/p/Ubuntu-Mate-Radioactive-no-logo.png'],
      ['«Ubuntu-Ma»(te-)[Cold](-no-logo){.png}', '«Ubuntu-Ma»(te-)[Warm](-no-logo){.png}', '«Ubuntu-Ma»(te-)[Radioactive](-no-logo){.png}'],
    ],
    [
      'an edit beside its original: the added words differ, the original keeps its last digit',
      ['/p/IMG_20190716_150234501.jpg', '/p/IMG_20190716_150234501_edited.jpg'],
      ['«IMG_20190716_150234»(501){.jpg}', '«IMG_20190716_150234»(501)[_edited]{.jpg}'],
    ],
    [
      'a byte copy "x (1)" and a conversion of another type',
      ['/p/beach.jpg', '/p/beach (1).jpg', '/p/beach.heic'],
      // The stem is shared by all three; the extension, always shown, tells the conversion.
      ['«be»(ach){.jpg}', '«be»(ach)[ (1)]{.jpg}', '«be»(ach){.heic}'],
    ],
    [
      'equal names below equal folders: the first differing folder, the shared ones below it',
      ['/a/Phone/DCIM/x.jpg', '/a/Tablet/DCIM/x.jpg', '/a/Phone/DCIM/y.jpg'],
      ['[Phone](/DCIM){/}[x]{.jpg}', '[Tablet](/DCIM){/}[x]{.jpg}', '[y]{.jpg}'],
    ],
    ['a photo alone is all its own', ['/p/only.jpg'], ['[only]{.jpg}']],
    ['names without extensions', ['/p/scan-001', '/p/scan-002'], ['«scan»(-00)[1]', '«scan»(-00)[2]']],
    ['an emoji where names part stays whole', ['/p/a😀.jpg', '/p/a😁.jpg'], ['(a)[😀]{.jpg}', '(a)[😁]{.jpg}']],
  ])('%s', (_, paths, want) => {
    const labels = tellApart(paths);
    expect(labels.map(spelled)).toEqual(want);
    // Nothing is lost: each label reads as the folders that tell it and its whole name.
    labels.forEach((l, i) => expect(paths[i]!.endsWith(labelText(l))).toBe(true));
  });

  it('each name is set against every other, not only its neighbour in sorted order', () => {
    // IMG_0001 shares "IMG_000" with IMG_0002 but only "IMG_0" with IMG_0100; DSC_0100 shares
    // no start with the others at all, and its end "100" with IMG_0100 only.
    expect(tellApart(['/p/IMG_0001.jpg', '/p/IMG_0002.jpg', '/p/IMG_0100.jpg']).map(spelled)).toEqual([
      '«IM»(G_0)[001]{.jpg}',
      '«IM»(G_0)[002]{.jpg}',
      '«IM»(G_0)[100]{.jpg}',
    ]);
    expect(tellApart(['/p/IMG_0001.jpg', '/p/IMG_0100.jpg', '/p/DSC_0100.jpg']).map(spelled)).toEqual([
      '[IMG_0001]{.jpg}',
      '[IMG_0100]{.jpg}',
      '[DSC_0100]{.jpg}',
    ]);
  });

  it('a path for a confirmation: the folders above its own give way first, its name last', () => {
    expect(spelled(pathLabel('/home/me/Sent/a.jpg'))).toBe('«/home/me/»(Sent/)[a.jpg]');
    expect(spelled(pathLabel('/a.jpg'))).toBe('(/)[a.jpg]');
    expect(spelled(pathLabel('a.jpg'))).toBe('[a.jpg]');
  });
});
