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

// Whether the file lies in the folder or up to `depth` folders below it.
export function inFolder(path, folder, depth = 3) {
  const file = components(path);
  const dir = components(folder);
  if (!file || !dir || file.length === 0) return false;
  const below = file.length - dir.length;
  if (below < 1 || below > depth + 1) return false;
  return dir.every((c, i) => c === file[i]);
}
