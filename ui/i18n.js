// Chooses the page's language once, loads its table and offers tr() and translatePage().
// A classic script on purpose: it must run, and write its table's script element, while
// the document is still being read, before any module script.

var LANGUAGES = [
  ['en', 'English'],
  ['de', 'Deutsch'],
  ['es', 'Español'],
  ['fr', 'Français'],
  ['it', 'Italiano'],
  ['nl', 'Nederlands'],
  ['pl', 'Polski'],
  ['pt-BR', 'Português (Brasil)'],
  ['tr', 'Türkçe'],
  ['ru', 'Русский'],
  ['uk', 'Українська'],
  ['ja', '日本語'],
  ['ko', '한국어'],
  ['zh-CN', '简体中文'],
];

// No prototype: a text such as "constructor" must find nothing unless a table holds it.
var STRINGS = Object.create(null);

var APP_LANG = (function chooseLanguage() {
  var codes = LANGUAGES.map(function (l) { return l[0]; });
  var choice = '';
  try {
    var settings = JSON.parse(localStorage.getItem('settings'));
    if (settings && typeof settings.language === 'string') choice = settings.language;
  } catch (e) {
    choice = '';
  }
  if (choice && codes.indexOf(choice) >= 0) return choice;

  var nav = typeof navigator !== 'undefined' ? navigator : {};
  var preferred = nav.languages && nav.languages.length ? Array.prototype.slice.call(nav.languages)
    : [nav.language || 'en'];
  for (var i = 0; i < preferred.length; i++) {
    var want = String(preferred[i] || '').toLowerCase();
    if (!want) continue;
    for (var j = 0; j < codes.length; j++) {
      if (codes[j].toLowerCase() === want) return codes[j];
    }
    // Traditional Chinese is not offered; simplified characters would be worse than English.
    if (/^zh-(tw|hk|mo|hant)(-|$)/.test(want)) continue;
    var base = want.split('-')[0];
    for (var k = 0; k < codes.length; k++) {
      if (codes[k].toLowerCase().split('-')[0] === base) return codes[k];
    }
  }
  return 'en';
})();

function tr(text) {
  var found = STRINGS[text];
  var answer = typeof found === 'string' && found !== '' ? found : text;
  if (arguments.length < 2) return answer;
  var args = arguments;
  return String(answer).replace(/\{(\d+)\}/g, function (_, n) {
    var v = args[Number(n) + 1];
    return v === null || v === undefined ? '' : String(v);
  });
}

var TRANSLATED_ATTRIBUTES = ['title', 'placeholder', 'aria-label', 'data-tip', 'alt'];

function translatePage(root) {
  if (APP_LANG === 'en') return;
  root = root || document.body;
  if (!root) return;
  var skip = { SCRIPT: 1, STYLE: 1, svg: 1, SVG: 1 };
  var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode: function (node) {
      for (var p = node.parentNode; p && p !== root.parentNode; p = p.parentNode) {
        if (p.nodeType === 1 && (skip[p.nodeName] || skip[p.localName])) return NodeFilter.FILTER_REJECT;
      }
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  var node;
  while ((node = walker.nextNode())) {
    var text = node.nodeValue;
    var key = text.replace(/\s+/g, ' ').trim();
    if (!key) continue;
    var found = STRINGS[key];
    if (typeof found !== 'string' || found === '') continue;
    var lead = /^\s*/.exec(text)[0];
    var trail = /\s*$/.exec(text)[0];
    node.nodeValue = lead + found + trail;
  }
  var selector = TRANSLATED_ATTRIBUTES.map(function (a) { return '[' + a + ']'; }).join(',');
  var elements = root.querySelectorAll(selector);
  for (var i = 0; i < elements.length; i++) {
    for (var j = 0; j < TRANSLATED_ATTRIBUTES.length; j++) {
      var value = elements[i].getAttribute(TRANSLATED_ATTRIBUTES[j]);
      if (value === null) continue;
      var t = STRINGS[value];
      if (typeof t === 'string' && t !== '') elements[i].setAttribute(TRANSLATED_ATTRIBUTES[j], t);
    }
  }
}

document.documentElement.lang = APP_LANG;
if (APP_LANG !== 'en') {
  // Written while the document is read, so the table runs before the next script.
  document.write('<script src="lang/' + APP_LANG + '.js"><\/script>');
}
