// The details: the language guess, a description's links, the player's bar geometry and
// the grip hole sent once per change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWindow, useWindow } from '../foundation_env.mjs';

const { window } = makeWindow();
useWindow(window);
const {
  textLanguage, inYourLanguage, splitLinks, descriptionNodes, barGeometry, areaHandle, holeOf, gripPass, gripCalls, resetGrip, dragScroll,
} = await import('../../../ui/js/player/details.js');

test('the language guess: scripts by share, word lists by score, too little text is no guess', () => {
  const cases = [
    ['The video is about how we get the best out of this camera for you', 'en'],
    ['Heute zeige ich dir, wie das mit der neuen Kamera auch wirklich geht und was nicht', 'de'],
    ['Hoy os enseño cómo se hace una tarta de chocolate muy fácil para todo el mundo', 'es'],
    ["Dans cette vidéo je vous montre comment c'est fait avec les outils du jardin", 'fr'],
    ['Oggi vi mostro come si fa la pizza in casa con il forno della nonna', 'it'],
    ['Vandaag laat ik je zien hoe je een taart maakt en wat je er voor nodig hebt', 'nl'],
    ['Dzisiaj pokażę wam jak to jest zrobione i co się stało z tym domem', 'pl'],
    ['Hoje eu vou mostrar para você como fazer isso em casa com um pouco de tempo', 'pt'],
    ['Bugün sizlere bu yemeğin nasıl yapıldığını çok kolay bir şekilde anlatacağım ve daha sonra', 'tr'],
    ['오늘은 새로운 카메라를 소개합니다', 'ko'],
    ['今日は新しいカメラを紹介します。とても良い写真が撮れます', 'ja'],
    ['今天我们来介绍一个新的相机和它的功能', 'zh'],
    ['Сьогодні ми покажемо вам нову камеру і її можливості', 'uk'],
    ['Сегодня мы покажем вам новую камеру и её возможности', 'ru'],
    ['اليوم سنعرض لكم الكاميرا الجديدة', 'ar'],
    ['Σήμερα θα σας δείξουμε τη νέα κάμερα', 'el'],
    ['Lorem ipsum dolor sit amet consectetur adipiscing elit sed eiusmod', 'other'],
    ['Lorem ipsum dolor sit amet', ''],                 // too few words for "other"
    ['the and to', ''],                                  // three words: no guess
    ['https://example.com/the/and/to/of #the @and 1:23 12:03:04', ''],
    ['ab', ''],
    ['', ''],
  ];
  for (const [text, want] of cases) assert.equal(textLanguage(text), want, text);
  // A twentieth of the letters in kana makes Japanese even among Kanji.
  const han = '日本語漢字文章'.repeat(3);
  assert.equal(textLanguage(han + 'の'), 'zh');
  assert.equal(textLanguage(han.slice(0, 18) + 'の'), 'ja');     // 1 of 19 letters
  assert.equal(textLanguage(han.slice(0, 19) + 'の'), 'zh');     // exactly 5% is not above it
});

test('in your language: the guess against the interface language\'s base code', () => {
  assert.equal(inYourLanguage('The video is about how we get the best out of this', 'en'), true);
  assert.equal(inYourLanguage('The video is about how we get the best out of this', 'pt-BR'), false);
  assert.equal(inYourLanguage('Hoje eu vou mostrar para você como fazer isso em casa', 'pt-BR'), true);
  assert.equal(inYourLanguage('hi', 'de'), true);       // no guess: nothing to translate
});

test('a description is split at web addresses; only those become links', () => {
  assert.deepEqual(splitLinks('Hi https://a.example/x?y=1 and\nhttp://b.example'), [
    { text: 'Hi ' }, { link: 'https://a.example/x?y=1' }, { text: ' and\n' }, { link: 'http://b.example' },
  ]);
  assert.deepEqual(splitLinks('https://only.example'), [{ link: 'https://only.example' }]);
  assert.deepEqual(splitLinks('javascript:alert(1) ftp://x'), [{ text: 'javascript:alert(1) ftp://x' }]);
  const nodes = descriptionNodes('<b>not markup</b> https://x.example');
  assert.equal(nodes[0].nodeType, 3);
  assert.equal(nodes[0].textContent, '<b>not markup</b> ');
  assert.equal(nodes[1].tagName, 'A');
  assert.equal(nodes[1].getAttribute('href'), 'https://x.example');
  const empty = descriptionNodes('  ');
  assert.equal(empty[0].tagName, 'EM');
  assert.equal(empty[0].textContent, 'No description.');
});

test('the bar and the area handle: shown only past one pixel, at least 40 high, following the scroll', () => {
  assert.equal(barGeometry(500, 501, 0), null);
  assert.deepEqual(barGeometry(506, 1012, 0), { top: 3, height: 250 });
  assert.deepEqual(barGeometry(506, 1012, 506), { top: 253, height: 250 });
  assert.equal(barGeometry(106, 100000, 0).height, 40);
  assert.equal(areaHandle(50, 400, 400.5, 0), null);
  assert.deepEqual(areaHandle(50, 400, 800, 0), { top: 50, height: 200 });
  assert.deepEqual(areaHandle(50, 400, 800, 400), { top: 250, height: 200 });
  assert.equal(areaHandle(0, 400, 1e6, 0).height, 40);
  assert.deepEqual(holeOf({ top: 50.4, height: 200.2 }), { top: 46, bottom: 255 });
  assert.deepEqual(holeOf(null), { top: 0, bottom: 0 });
  // Dragging: the pointer's movement times the scrollable height over the free track.
  assert.equal(dragScroll(10, 506, 1012), 10 * 506 / 250);
});

test('the grip hole is sent when it changes and never twice; a page that does not scroll sends 0 and 0 once', () => {
  const sent = [];
  gripCalls.send = (h) => sent.push(h);
  resetGrip();
  const main = window.document.querySelector('.main');
  let geo = { top: 0, clientHeight: 400, scrollHeight: 400, scrollTop: 0 };
  Object.defineProperty(main, 'clientHeight', { get: () => geo.clientHeight, configurable: true });
  Object.defineProperty(main, 'scrollHeight', { get: () => geo.scrollHeight, configurable: true });
  Object.defineProperty(main, 'scrollTop', { get: () => geo.scrollTop, configurable: true });
  main.getBoundingClientRect = () => ({ top: geo.top, left: 0, right: 0, bottom: 0, width: 0, height: 0 });
  gripPass();
  gripPass();
  assert.deepEqual(sent, [{ top: 0, bottom: 0 }]);
  geo = { top: 40, clientHeight: 400, scrollHeight: 800, scrollTop: 0 };
  gripPass();
  gripPass();
  geo.scrollTop = 400;
  gripPass();
  assert.deepEqual(sent, [{ top: 0, bottom: 0 }, { top: 36, bottom: 244 }, { top: 236, bottom: 444 }]);
});
