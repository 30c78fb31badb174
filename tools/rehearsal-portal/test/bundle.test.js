'use strict';
// The release bundle, unpacked into a folder of the Wine prefix and installed
// there with npm ci in its program folder (tests/bundle_test.sh does that):
// its program, run under Wine in that folder, writes a script there, and the
// script, run by Node with the bundle's own puppeteer-core, delivers the page
// to the rehearsal portal.
// Runs when REHEARSAL_BUNDLE_DIR and REHEARSAL_WINE_RUN are set; skipped
// otherwise.
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { it } = require('node:test');
const { rehearse, run } = require('../rehearse');

const desk = process.env.REHEARSAL_BUNDLE_DIR && path.join(process.env.REHEARSAL_BUNDLE_DIR, 'program');
const wineRun = process.env.REHEARSAL_WINE_RUN;
const skip = !desk || !wineRun ? 'needs the unpacked bundle and Wine' : false;
const F = 'sendpageViaKAVIIMs.js';

it('sends a page from the bundle\'s program folder', { skip, timeout: 240000 }, async () => {
  // Only the bundle's node_modules may serve puppeteer-core to the script.
  const nowhere = fs.mkdtempSync(path.join(os.tmpdir(), 'bundle-no-modules-'));
  process.env.REHEARSAL_NODE_MODULES = nowhere;
  const message = 'Bundle check: flood at gate 4, 50% & rising';
  try {
    const result = await rehearse({
      work: desk,
      // As at the desk: the program by its name, in its own folder.
      generate: (work) => run(wineRun, ['Generate_SendPageViaKAVIIMS.exe', '4711', message, '127.0.0.1'],
        { cwd: work, timeoutMs: 120000 }),
    });
    assert.ok(!result.error, result.error);
    assert.equal(result.generate.code, 0, result.generate.stderr);
    assert.match(result.generate.stdout, new RegExp(`\r\n sMsg=${message}\r\n`));
    assert.match(result.generate.stdout, /\r\n Done! Run:- node SendPageViaKAVIIMS\.js\r\n$/);
    assert.equal(result.pages.length, 1, result.script.stdout + result.script.stderr);
    // The script's exit code says that the page went out.
    assert.equal(result.script.code, 0, result.script.stdout + result.script.stderr);
    const [page] = result.pages;
    assert.equal(page.user, 'rehearsal.member');
    assert.equal(page.pagerNumber, '4711');
    assert.ok(page.comments.endsWith(` ${message}`), JSON.stringify(page.comments));
    assert.ok(result.datagrams.includes(`<5>${F}:112 - Wait 10 sec for page to be sent before closing browser.`),
      result.datagrams.join('\n'));
    // The files the program writes beside it.
    for (const name of ['SendPageViaKAVIIMS.js', 'PagerMessage.json',
      'D!Generate_SendPageViaKAVIIMS-KAVLib.Generate_SendPageViaKAVIIMS.txt']) {
      assert.ok(fs.existsSync(path.join(desk, name)), `${name} is missing`);
    }
    assert.deepEqual(fs.readdirSync(desk).filter((name) => name.startsWith('E!')), []);
  } finally {
    fs.rmSync(nowhere, { recursive: true, force: true });
  }
});
