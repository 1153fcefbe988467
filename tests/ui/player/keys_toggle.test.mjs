// Switches and boxes by keyboard on the page with the player's key handler: Space never
// presses them, so Enter turns them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { playerPage } from './player_env.mjs';

const page = await playerPage();
const { window } = page;
const doc = window.document;

function press(target, key) {
  const e = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e.defaultPrevented;
}

test('Enter turns a focused switch, box or radio; Space is held back; a disabled one stays', () => {
  const cases = [
    // [element attributes, key, checked after, change events]
    [{ type: 'checkbox', role: 'switch' }, 'Enter', true, 1],
    [{ type: 'checkbox' }, 'Enter', true, 1],
    [{ type: 'radio', name: 'r' }, 'Enter', true, 1],
    [{ type: 'checkbox', role: 'switch' }, ' ', false, 0],
    [{ type: 'checkbox', disabled: '' }, 'Enter', false, 0],
  ];
  for (const [attrs, key, want, changes] of cases) {
    const box = doc.createElement('input');
    for (const [k, v] of Object.entries(attrs)) box.setAttribute(k, v);
    let changed = 0;
    box.addEventListener('change', () => { changed += 1; });
    doc.body.append(box);
    box.focus();
    const prevented = press(box, key);
    assert.equal(box.checked, want, `${JSON.stringify(attrs)} ${JSON.stringify(key)}`);
    assert.equal(changed, changes, `${JSON.stringify(attrs)} ${JSON.stringify(key)} change events`);
    if (!('disabled' in attrs)) assert.ok(prevented, `${JSON.stringify(attrs)} ${JSON.stringify(key)}: the key does nothing else`);
    box.remove();
  }
  // A second Enter turns it back.
  const sw = doc.createElement('input');
  sw.type = 'checkbox';
  doc.body.append(sw);
  press(sw, 'Enter');
  press(sw, 'Enter');
  assert.equal(sw.checked, false);
  sw.remove();
});

test('Enter in a text field is the field\'s own', () => {
  const field = doc.createElement('input');
  doc.body.append(field);
  field.focus();
  assert.equal(press(field, 'Enter'), false);
  field.remove();
});
