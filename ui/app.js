// The main page's script: everything starts from the boot, in its fixed order.
import { boot } from './js/boot.js';

// A copy of this page inside another page's frame never starts: it would share
// the app's stored data without being the app.
if (window.top === window) boot();
