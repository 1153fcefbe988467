// Both pages booted whole, with every module the app loads: no call point of the player
// may be left at its do-nothing default, in the main window or in the pop-out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));

for (const page of ['main', 'pip']) {
  test(`the ${page} page's boot fills every call point of the player`, () => {
    const out = execFileSync(process.execPath, [path.join(HERE, 'boot_page.mjs'), page], { encoding: 'utf8', timeout: 60000 });
    const got = JSON.parse(out.trim().split('\n').pop());
    assert.equal(got.page, page);
    assert.deepEqual(got.unfilled, [], `${page}: call points left at their do-nothing default: ${got.unfilled.join(', ')}` +
      (got.errors.length ? `\nthe start said: ${got.errors.join('\n')}` : ''));
  });
}
