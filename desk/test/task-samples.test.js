'use strict';
// The Task Scheduler samples (send-page-task.xml.in,
// send-page-probe-task.xml.in): their time limit outlasts what send-page
// may take by its own bounds for the command they run (a wait for the
// portal lock behind a call-out of the most pagers, then its own
// programs), so that Task Scheduler never stops a page halfway, and stays
// near it, so that the sample and the bounds cannot drift apart (or has
// none: PT0S).
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { describe, it } = require('node:test');
const helpers = require('./helpers');

const desk = helpers.desk('send-page');
const limits = helpers.desk('limits');
const lock = helpers.desk('lock');
const programs = helpers.desk('programs');

// An xs:duration as Task Scheduler takes it (PT1H10M, P1DT2H, PT0S): ms.
function durationMs(text) {
  const match = /^P(?:([0-9]+)D)?(?:T(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+)S)?)?$/.exec(text);
  assert.ok(match && text !== 'P' && text !== 'PT', `not a duration: ${text}`);
  const [days, hours, minutes, seconds] = match.slice(1).map((n) => Number(n || 0));
  return (((days * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000;
}

const config = desk.defaultConfig({ bundle: os.tmpdir(), settings: {} });
// The longest wait for the lock: a holder that says its deadline (a
// call-out of the most pagers: its generator, its session and a grace) is
// waited for a grace past it; one that does not, for the command's own
// bound.
const lockWaitMs = Math.max(config.lockWaitMs,
  config.generatorTimeoutMs + config.listTimeoutMs(limits.MAX_PAGERS) + 2 * lock.GRACE_MS);
// Each of the two programs, ended for its time-out, may hold its output a
// while longer.
const ends = 2 * programs.ENDED_OUTPUT_MS;
// Near: within a quarter of an hour above the bound.
const NEAR_MS = 15 * 60000;

const cases = [
  // sample, what its action runs (checked: the bound is that command's), its bound
  ['send-page-task.xml.in', /^\/d \/c send-page\.cmd [0-9]+ "[^"]+"$/, lockWaitMs + config.generatorTimeoutMs + config.listTimeoutMs(1) + ends],
  ['send-page-probe-task.xml.in', /^\/d \/c send-page\.cmd --probe$/, lockWaitMs + config.generatorTimeoutMs + config.probeTimeoutMs + ends],
];

describe('the scheduled task samples\' time limit', () => {
  for (const [sample, action, boundMs] of cases) {
    it(`${sample}: longer than send-page's bounds for its command, and near them`, () => {
      const text = fs.readFileSync(path.join(__dirname, '..', sample), 'utf8');
      const limits = [...text.matchAll(/<ExecutionTimeLimit>([^<]*)<\/ExecutionTimeLimit>/g)].map((m) => m[1]);
      assert.equal(limits.length, 1, limits.join());
      assert.match(/<Arguments>([^<]*)<\/Arguments>/.exec(text)[1].replace(/&quot;/g, '"'), action);
      const limitMs = durationMs(limits[0]);
      // PT0S: no limit at all, which outlasts any bound.
      if (limitMs === 0) return;
      assert.ok(limitMs >= boundMs, `${limits[0]} is shorter than send-page's ${Math.ceil(boundMs / 60000)} minutes`);
      assert.ok(limitMs <= boundMs + NEAR_MS, `${limits[0]} is far past send-page's ${Math.ceil(boundMs / 60000)} minutes`);
    });
  }

  it('the durations are read as Task Scheduler reads them', () => {
    for (const [text, ms] of [['PT1H10M', 4200000], ['PT30M', 1800000], ['P1DT2H', 93600000], ['PT45S', 45000], ['PT0S', 0]]) {
      assert.equal(durationMs(text), ms, text);
    }
    assert.throws(() => durationMs('PT'));
    assert.throws(() => durationMs('30M'));
  });
});
