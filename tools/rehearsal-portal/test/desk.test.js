'use strict';
// End to end: the desk's send-page killed while its script's browser waits
// for the portal's answer to the save (the save held), in a case of its own
// (isolated.js) with the generator built for the rehearsal portal and
// Debian's Chromium: puppeteer starts the browser in a process group of its
// own, and send-page's tether (desk/tether.js) must end it with the script,
// or the browser would live on without its send-page and the portal lock.
// REHEARSAL_PROGRAM is the generator built for the rehearsal portal.
const assert = require('assert/strict');
const { describe, it } = require('node:test');
const { rehearseIsolated } = require('../isolated');
const { program, MINUTE } = require('../suite');

describe('the desk\'s send-page killed', () => {
  it('while its browser waits for the save\'s answer: the script and the whole browser end with it', { timeout: 4 * MINUTE }, async () => {
    const result = await rehearseIsolated({
      program, desk: ['501689', 'Killed desk'], pagerFaults: { 501689: 'save-unanswered' },
      killDeskOn: 'HELD POST /eoc7/boards/save.aspx', processWaitMs: 30000,
    });
    assert.ok(!result.error, result.error);
    assert.equal(result.desk.signal, 'SIGKILL', result.desk.stdout + result.desk.stderr);
    assert.equal(result.saveRequests, 1, result.portalLog.join('\n'));
    // Killed, nothing could remove the browser's folders, send-page's lock
    // (the next command breaks it) or its session's private folder (a later
    // session removes it a day on); no process is left.
    assert.deepEqual(result.leftovers.processes, []);
    for (const file of result.leftovers.files) {
      assert.match(file, /^(\/tmp\/)?(puppeteer_dev_chrome_profile-\w{6}|kav-\d+-\w{6}|send-page-[0-9a-f]{24}\.lock|send-page-join-\w{6})$/);
    }
  });
});
