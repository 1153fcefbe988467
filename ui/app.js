// The main page's script: everything starts from the boot, in its fixed order.
import { boot } from './js/boot.js';

boot();
