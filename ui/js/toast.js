// The page's one-line notice: the latest message stays 7 s from its own arrival.
const SHOW_MS = 7000;
let timer = null;

export function toast(message) {
  const box = globalThis.document && globalThis.document.getElementById('toast');
  if (!box) return;
  box.textContent = message === null || message === undefined ? '' : String(message);
  // Hiding and showing again brings a new message to the top layer.
  try { box.hidePopover(); } catch { /* was not showing */ }
  try { box.showPopover(); } catch { box.classList.add('shown'); }
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    try { box.hidePopover(); } catch { /* already hidden */ }
    box.classList.remove('shown');
  }, SHOW_MS);
}

// Puts a link on the clipboard and says whether that worked.
export function copyLink(url) {
  const fail = () => toast(tr("Couldn't copy the link"));
  try {
    globalThis.navigator.clipboard.writeText(url).then(() => toast(tr('Link copied')), fail);
  } catch {
    fail();
  }
}
