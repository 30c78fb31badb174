'use strict';
// The Windows program, run under Wine, writes a script that delivers a
// message with accents to the portal exactly: the program's UTF-8 code page
// keeps the bytes Node reads as UTF-8. Runs when the Windows build's tests
// name the program (REHEARSAL_WINE_PROGRAM) and the Wine runner
// (REHEARSAL_WINE_RUN); skipped otherwise.
const assert = require('assert/strict');
const { it } = require('node:test');
const { rehearse, run } = require('../rehearse');

const program = process.env.REHEARSAL_WINE_PROGRAM;
const wineRun = process.env.REHEARSAL_WINE_RUN;
const skip = !program || !wineRun ? 'needs the Windows build under Wine' : false;

it('delivers an accented message from the Windows program', { skip, timeout: 180000 }, async () => {
  const message = 'Café é — ü';
  const result = await rehearse({
    generate: (work) => run(wineRun, [program, '321', message, '127.0.0.1'], { cwd: work, timeoutMs: 120000 }),
  });
  assert.ok(!result.error, result.error);
  assert.equal(result.generate.code, 0, result.generate.stderr);
  assert.match(result.generate.stdout, new RegExp(` sMsg=${message}\r\n`));
  assert.equal(result.pages.length, 1, result.script.stdout);
  assert.equal(result.script.code, 0, result.script.stdout);
  assert.equal(result.pages[0].pagerNumber, '321');
  assert.ok(result.pages[0].comments.endsWith(` ${message}`), JSON.stringify(result.pages[0].comments));
});
