// Path texts of downloaded files: split and compared at "/" only, exactly, with a
// trailing "/" dropped. A path that is not absolute or holds "." or ".." components is
// never inside a folder, so nothing outside the download folder is ever moved or deleted.

export function trimPath(p) {
  let s = typeof p === 'string' ? p : '';
  while (s.length > 1 && s.endsWith('/')) s = s.slice(0, -1);
  return s;
}

export function samePath(a, b) {
  const x = trimPath(a);
  return x !== '' && x === trimPath(b);
}

export function fileName(p) {
  const s = trimPath(p);
  return s.slice(s.lastIndexOf('/') + 1);
}

export function dirOf(p) {
  const s = trimPath(p);
  const i = s.lastIndexOf('/');
  return i > 0 ? s.slice(0, i) : i === 0 ? '/' : '';
}

function components(p) {
  const s = trimPath(p);
  if (!s.startsWith('/')) return null;
  const parts = s.split('/').slice(1);
  if (parts.some((c) => c === '.' || c === '..')) return null;
  return parts.filter((c) => c !== '');
}

// The folder's own components, kept for the folder last asked about: the lists ask the
// same folder once per record, thousands of times in a row.
let lastFolder = null;
let lastDir = null;
function folderComponents(folder) {
  if (folder !== lastFolder) {
    lastDir = components(folder);
    lastFolder = folder;
  }
  return lastDir;
}

// Whether the file lies in the folder or up to `depth` folders below it.
export function inFolder(path, folder, depth = 3) {
  const file = components(path);
  const dir = folderComponents(folder);
  if (!file || !dir || file.length === 0) return false;
  const below = file.length - dir.length;
  if (below < 1 || below > depth + 1) return false;
  return dir.every((c, i) => c === file[i]);
}

// A path written plainly: absolute, no ".", ".." or empty component, no trailing "/".
function plainPath(p) {
  return typeof p === 'string' && p.length > 1 && !p.endsWith('/') && components(p) !== null && !p.includes('//');
}

// Whether what a stopped download left (its `partial`) may be handed to the clean-up:
// its folder lies in its root (or is it), every stem is a plain file-name start, and
// every kept file lies in its folder. With `folder` given, the root must be that folder
// (the download folder in use): a record from another computer, or one that names a
// folder elsewhere, never makes the app touch files there. The native side checks the
// same after resolving links.
export function partialUsable(partial, folder) {
  if (!partial || typeof partial !== 'object' || Array.isArray(partial)) return false;
  const { root, stems, keep } = partial;
  const dir = partial.folder;
  if (!plainPath(root) || !plainPath(dir)) return false;
  if (!(dir === root || inFolder(dir + '/x', root, 3))) return false;
  if (!Array.isArray(stems) || !Array.isArray(keep)) return false;
  if (!stems.every((s) => typeof s === 'string' && s !== '' && s !== '.' && s !== '..' && !s.includes('/'))) return false;
  if (!keep.every((k) => typeof k === 'string' && plainPath(k) && dirOf(k) === dir)) return false;
  if (folder !== undefined && !samePath(root, folder)) return false;
  return true;
}
