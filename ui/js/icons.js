// The page's icons: filled ones by name, stroked ones from a path, and the stroked
// paths the page uses. Built as SVG nodes; nothing outside goes into them.
const SVG_NS = 'http://www.w3.org/2000/svg';

function svg(cls, viewBox = '0 0 24 24') {
  const node = globalThis.document.createElementNS(SVG_NS, 'svg');
  node.setAttribute('viewBox', viewBox);
  node.setAttribute('aria-hidden', 'true');
  if (cls) node.setAttribute('class', cls);
  return node;
}

function pathNode(d) {
  const p = globalThis.document.createElementNS(SVG_NS, 'path');
  p.setAttribute('d', d);
  return p;
}

// Filled icons by name.
const ICONS = {
  download: 'M11 3h2v9.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3zM5 18h14v2H5z',
  downloaded: 'M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm-1.2 13.6 6.4-6.4-1.4-1.4-5 5-2.4-2.4-1.4 1.4z',
  close: 'M6.4 5 12 10.6 17.6 5 19 6.4 13.4 12 19 17.6 17.6 19 12 13.4 6.4 19 5 17.6 10.6 12 5 6.4z',
  search: 'M10 3a7 7 0 0 1 5.6 11.2l5.1 5.1-1.4 1.4-5.1-5.1A7 7 0 1 1 10 3zm0 2a5 5 0 1 0 0 10 5 5 0 0 0 0-10z',
  play: 'M8 5v14l11-7z',
  image: 'M4 4h16a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1zm1 2v10l4-4 3 3 4-5 3 4V6zm4 1.5a1.5 1.5 0 1 1 0 3 1.5 1.5 0 0 1 0-3z',
  external: 'M14 3h7v7h-2V6.4l-8.3 8.3-1.4-1.4L17.6 5H14zM5 5h6v2H6v11h11v-5h2v6a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z',
  plus: 'M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z',
  sort: 'M4 6h16v2H4zm3 5h10v2H7zm3 5h4v2h-4z',
};

export function svgIcon(name, cls = '') {
  const node = svg(('icon ' + cls).trim());
  node.append(pathNode(ICONS[name] || ''));
  return node;
}

// Sized and coloured as every other filled icon; the class picks it out further.
export function fillIcon(d, cls) {
  const node = svg(('icon ' + (cls || '')).trim());
  node.append(pathNode(d));
  return node;
}

// A stroked 24x24 icon of one path.
export function lineIcon(d) {
  const node = svg('line-icon');
  node.append(pathNode(d));
  return node;
}

export const svgPath = lineIcon;
export const MORE_LINE = 'M5 12h.01M12 12h.01M19 12h.01';
export const GRIP_LINE = 'M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01';
export const FOLDER_LINE = 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z';
export const CHEVRON_LINE = 'M6 9l6 6 6-6';
export const CROSS_LINE = 'M6 6l12 12M18 6L6 18';
export const BOOKMARK_LINE = 'M7 4h10v16l-5-4-5 4z';
export const PLAYLIST_LINE = 'M4 6h12M4 11h12M4 16h7M16 14v6l5-3z';
