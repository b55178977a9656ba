/** Hands a text to the page's download facility as a file of the given type. */
export function downloadText(filename: string, text: string, mime: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: mime }));
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  // Released on the next turn: some web views read the file after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
