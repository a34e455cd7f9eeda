// Copying text for the user: the clipboard first, then, when the page may not write to it, the
// older way through a selected hidden text area.

/** The old way of copying: a selected hidden text area. Whether the copy was made. */
function copyThroughSelection(text: string): boolean {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '0';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } finally {
    area.remove();
  }
}

/** Copies the text; false when neither way could (never rejects). */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    try {
      return copyThroughSelection(text);
    } catch {
      return false;
    }
  }
}
