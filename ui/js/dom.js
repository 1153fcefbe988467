// Element building. Outside text only ever goes in as text nodes here.

export function $(selector, root) {
  return (root || globalThis.document).querySelector(selector);
}

// A picture let go of for good (its element left a long list) shows a blank one and loads
// nothing else: taking its srcset or src away instead would make it choose among what is
// left and load that. Its own load and error handlers leave such a picture be.
export const BLANK_PICTURE = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';
export function letPictureGo(img) {
  img.setAttribute('srcset', BLANK_PICTURE);
  img.removeAttribute('src');
}
export const pictureLetGo = (img) => img.getAttribute('srcset') === BLANK_PICTURE;

// el(tag, props, ...children): "class" sets the class text, "dataset" copies data
// attributes, "on…" adds listeners, anything else is an attribute (true = empty,
// false/null/undefined = left out). Children are flattened one level.
export function el(tag, props, ...children) {
  const doc = globalThis.document;
  const node = doc.createElement(tag);
  // An image starts to load the moment it has a src, with whatever loading, srcset, sizes,
  // crossorigin and referrerpolicy it has by then: src is given last.
  let src;
  const put = (name, value) => {
    if (value !== undefined && value !== null && value !== false) node.setAttribute(name, value === true ? '' : String(value));
  };
  for (const [name, value] of Object.entries(props || {})) {
    if (name === 'src') {
      src = value;
    } else if (name === 'class') {
      if (value != null && value !== false) node.className = String(value);
    } else if (name === 'dataset') {
      for (const [k, v] of Object.entries(value || {})) node.dataset[k] = v;
    } else if (name.startsWith('on') && name.length > 2) {
      if (value) node.addEventListener(name.slice(2), value);
    } else {
      put(name, value);
    }
  }
  put('src', src);
  for (const child of children.flat(1)) {
    if (child === null || child === undefined) continue;
    node.append(typeof child === 'object' && 'nodeType' in child ? child : String(child));
  }
  return node;
}
