// Which action a key press takes, by where the keyboard is and what is open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyAction, isTyping } from '../../../ui/js/player/keys.js';

const base = { typing: false, modal: false, meta: false, playerOpen: true, dialogOpen: true, mini: false, onArrows: false, keys: {}, pip: false };
const shut = { ...base, playerOpen: false, dialogOpen: false };
const mini = { ...base, playerOpen: false, dialogOpen: true, mini: true };

test('key dispatch: focus and what is open decide the action', () => {
  const cases = [
    // [combo, context, action]
    ['k', base, 'playPause'],
    ['k', shut, null],                                  // player keys need the player
    ['k', { ...base, typing: true }, null],             // "k" types in a text field
    ['F5', { ...base, typing: true }, 'refresh'],       // F-keys go on while typing
    ['Ctrl+r', shut, 'refresh'],
    ['Ctrl+j', { ...shut, typing: true }, 'downloads'], // Ctrl keys go on while typing
    ['/', shut, 'linkBox'],
    ['Space', base, 'playPause'],
    ['Space', mini, 'playPause'],                       // the miniplayer too
    ['Space', shut, null],
    ['Space', { ...base, typing: true }, null],         // text fields keep their spaces
    ['5', base, 'digit:5'],
    ['5', shut, null],
    ['ArrowLeft', mini, 'back5'],                       // the miniplayer keeps the arrows
    ['ArrowLeft', { ...mini, onArrows: true }, null],   // unless the keyboard is on a slider
    ['k', mini, null],
    ['i', mini, 'miniplayer'],                          // brings the player back
    ['f', { ...base, modal: true }, null],
    ['f', { ...base, meta: true }, null],
    ['Ctrl+,', { ...base, pip: true }, null],           // the pop-out takes player keys only
    ['k', { ...base, pip: true }, 'playPause'],
    ['Shift+n', base, 'nextVideo'],
    ['<', base, 'slower'],
    ['x', base, null],
    ['', base, null],
  ];
  for (const [combo, ctx, want] of cases) assert.equal(keyAction(combo, ctx), want, `${combo} ${JSON.stringify(ctx)}`);
});

test('key dispatch follows the user keys: a reassigned key, a removed one, and Space as a shortcut', () => {
  const keys = { loop: 'k', playPause: '' };
  assert.equal(keyAction('k', { ...base, keys }), 'loop');
  assert.equal(keyAction('r', { ...base, keys }), null);
  // with Space given to a shortcut, the dialog rule steps aside for it
  assert.equal(keyAction('Space', { ...base, keys: { mute: 'Space' } }), 'mute');
  // a stored list instead of an object counts as not stored
  assert.equal(keyAction('k', { ...base, keys: ['x'] }), 'playPause');
});

test('typing means text inputs, text areas and editable content', () => {
  const cases = [
    [{ tagName: 'INPUT', type: 'text' }, true], [{ tagName: 'INPUT', type: 'search' }, true], [{ tagName: 'INPUT' }, true],
    [{ tagName: 'INPUT', type: 'checkbox' }, false], [{ tagName: 'INPUT', type: 'range' }, false], [{ tagName: 'INPUT', type: 'radio' }, false],
    [{ tagName: 'TEXTAREA' }, true], [{ tagName: 'DIV', isContentEditable: true }, true], [{ tagName: 'BUTTON' }, false], [null, false],
  ];
  for (const [t, want] of cases) assert.equal(isTyping(t), want, JSON.stringify(t));
});
