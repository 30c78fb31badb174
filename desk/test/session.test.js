'use strict';
// One portal session's console as the screen follows it (session.js): the
// sign-in, each pager's start and steps, a sign-in again, and the pagers
// of another command's job that the session took up, whose steps are not
// this command's; and the split of a call-out over sessions side by side.
const assert = require('assert/strict');
const { describe, it } = require('node:test');
const helpers = require('./helpers');

const session = helpers.desk('session');
const F = 'sendpageViaKAVIIMs.js';

function follow(pagers, lines) {
  const events = [];
  const watcher = new session.ListWatcher(pagers, {
    signedIn: (again) => events.push(again ? 'signed in again' : 'signed in'),
    signingInAgain: (text) => events.push(`again: ${text}`),
    started: (pager, again) => events.push(`${pager} started${again ? ' again' : ''}`),
    state: (pager, step) => events.push(`${pager} ${step}`),
  });
  for (const line of lines) watcher.line(`${F}:${line}\r`);
  return events;
}

describe('the session\'s console, followed', () => {
  const cases = [
    ['a sign-in, then two pagers with their steps', ['1', '2'],
      ['10 - Click Sign in', '20 - Click the NAV dropdown button', '300 - Pager 1: started (1 of 2)', '103 - Got a HIT', '111 - Click save',
        '300 - Pager 2: started (2 of 2)', '109 - Set to 2'],
      ['signed in', '1 started', '1 103', '1 111', '2 started', '2 109']],
    ['a sign-in again: the pager taken up again', ['1'],
      ['300 - Pager 1: started (1 of 1)', '301 - The portal\'s session ended: signing in again (1 of 2).', '10 - Click Sign in',
        '20 - Click the NAV dropdown button', '300 - Pager 1: started (1 of 1)'],
      ['signed in', '1 started', 'again: The portal\'s session ended: signing in again (1 of 2).', '1 10', 'signed in again', '1 20',
        '1 started again']],
    ['another command\'s pager taken up between two of its own: none of its steps are shown as this command\'s', ['1', '2'],
      ['300 - Pager 1: started (1 of 2)', '111 - Click save', '300 - Pager 4711: started (1 of 1)', '103 - Got a HIT', '111 - Click save',
        '300 - Pager 2: started (2 of 2)', '103 - Got a HIT'],
      ['signed in', '1 started', '1 111', '2 started', '2 103']],
  ];
  for (const [name, pagers, lines, expected] of cases) {
    it(name, () => assert.deepEqual(follow(pagers, lines), expected));
  }
});

describe('sessions side by side', () => {
  it('split into sizes that differ by one at most, each keeping the list\'s order', () => {
    assert.deepEqual(session.split(['1', '2', '3', '4', '5'], 2), [['1', '2', '3'], ['4', '5']]);
    assert.deepEqual(session.split(['1', '2'], 4), [['1'], ['2']]);
    assert.deepEqual(session.split(['1', '2', '3'], 1), [['1', '2', '3']]);
  });
});
