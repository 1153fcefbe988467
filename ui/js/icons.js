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
  // The right-click menus' icons (the pop-out's menu window draws the same by name).
  check: 'M9.5 16.2 5.3 12l-1.4 1.4 5.6 5.6L20.1 8.4 18.7 7z',
  pause: 'M7 5h3.5v14H7zm6.5 0H17v14h-3.5z',
  mini: 'M3 5h18v14H3zm2 2v10h14V7zm6 5h7v4h-7z',
  popout: 'M3 5h9v2H5v10h14v-5h2v7H3zm11-2h7v7h-2V6.4l-5.3 5.3-1.4-1.4L17.6 5H14z',
  bolt: 'M13 2 4 14h6l-1 8 9-12h-6z',
  bookmark: 'M6 3h12v18l-6-4.5L6 21zm2 2v12l4-3 4 3V5z',
  bookmarkAdd: 'M6 3h8v2H8v12l4-3 4 3v-6h2v10l-6-4.5L6 21zm11 0h2v2h2v2h-2v2h-2V7h-2V5h2z',
  bookmarkRemove: 'M6 3h8v2H8v12l4-3 4 3v-6h2v10l-6-4.5L6 21zm9 2h6v2h-6z',
  folder: 'M3 5h7l2 2h9v12H3zm2 4v8h14V9z',
  person: 'M12 3a4 4 0 1 1 0 8 4 4 0 0 1 0-8zm0 10c4.4 0 8 2 8 5v3H4v-3c0-3 3.6-5 8-5z',
  link: 'M10.6 13.4a1 1 0 0 0 1.4 0l4-4a2.8 2.8 0 0 0-4-4l-1.5 1.5 1.4 1.4 1.5-1.5a.8.8 0 0 1 1.2 1.2l-4 4a1 1 0 0 0 0 1.4zm2.8-2.8a1 1 0 0 0-1.4 0l-4 4a2.8 2.8 0 0 0 4 4l1.5-1.5-1.4-1.4-1.5 1.5a.8.8 0 0 1-1.2-1.2l4-4a1 1 0 0 0 0-1.4z',
  top: 'M5 3h14v2H5zm7 4 6 6h-5v8h-2v-8H6z',
  bottom: 'M5 19h14v2H5zm7-2-6-6h5V3h2v8h5z',
  repeat: 'M7 7h10v3l4-4-4-4v3H5v6h2zm10 10H7v-3l-4 4 4 4v-3h12v-6h-2z',
  volumeBoost: 'M3 9h4l5-4v14l-5-4H3zm11.5-1.5a5 5 0 0 1 0 9l-.9-1.8a3 3 0 0 0 0-5.4zM17 4a9 9 0 0 1 0 16l-.9-1.8a7 7 0 0 0 0-12.4z',
  pin: 'M14 2l8 8-2 2-1-1-4 4 .5 4.5L14 21l-4-4-5 5-1-1 5-5-4-4 1.5-1.5L11 11l4-4-1-1z',
  tune: 'M3 6h10v2H3zm14 0h4v2h-4zm-2-2h2v6h-2zM3 16h4v2H3zm8 0h10v2H11zm-2-2h2v6H9z',
  aspect: 'M3 5h18v14H3zm2 2v10h14V7zm1 1h5v2H8v2H6zm12 8h-5v-2h3v-2h2z',
  lock: 'M7 10V7a5 5 0 0 1 10 0v3h2v11H5V10zm2 0h6V7a3 3 0 0 0-6 0z',
  clock: 'M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm0 2a8 8 0 1 0 0 16 8 8 0 0 0 0-16zm-1 3h2v4.6l3.4 3.4-1.4 1.4-4-4z',
  trash: 'M9 3h6v2h5v2H4V5h5zM6 9h12l-1 12H7zm3 2v8h2v-8zm4 0v8h2v-8z',
  info: 'M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm-1 8v7h2v-7zm0-4v2h2V6z',
};

// The names the table holds, for pages that draw icons they were sent by name.
export function hasIcon(name) {
  return Object.prototype.hasOwnProperty.call(ICONS, name);
}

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
