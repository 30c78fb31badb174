'use strict';
// groups.txt (groups.js): its names, pagers, comments and every fault that
// makes the whole file refused, the bundle's sample, and a group that the
// desk cannot give: exit 4, nothing run. Run inside a private network
// namespace, like send-page.test.js (a page runs with the stand-in
// generator of fake-generator.js).
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { after, describe, it } = require('node:test');
const helpers = require('./helpers');

const { config, pagesOf } = helpers;
const desk = helpers.desk('send-page');
const args = helpers.desk('arguments');
const deskGroups = helpers.desk('groups');

const { folders } = helpers.leftovers(after);
const makeBundle = (text) => helpers.bundle(folders, { prefix: 'desk-groups-', groups: text });

describe('groups.txt', () => {
  const good = '\uFEFF# Call-out groups\r\n\r\nEOC: 501689 501690 4711\r\n  fire-2 :  7,8, 9   # the night shift\r\n' +
    'Twice: 12 12 012 13\r\n# OLD: 1 2\r\n';
  const problem = (text) => deskGroups.readGroups(makeBundle(text), (p) => args.parseArguments([p, 'x']).error || null).error;

  it('reads names, pagers, comments, blank lines, a BOM and CR LF', () => {
    const bundle = makeBundle(good);
    const pagerProblem = (p) => (/^[0-9]+$/.test(p) ? null : `the pager number "${p}" is not digits only`);
    const { groups, error } = deskGroups.readGroups(bundle, pagerProblem);
    assert.equal(error, undefined);
    assert.deepEqual([...groups.values()], [
      { name: 'EOC', pagers: ['501689', '501690', '4711'] },
      { name: 'fire-2', pagers: ['7', '8', '9'] },
      { name: 'Twice', pagers: ['12', '13'] },
    ]);
    assert.deepEqual(deskGroups.findGroup(bundle, 'eoc', pagerProblem).pagers, ['501689', '501690', '4711']);
    assert.match(deskGroups.findGroup(bundle, 'OLD', pagerProblem).error,
      /^there is no group "OLD" in groups\.txt \(its groups: EOC, fire-2, Twice\)$/);
  });

  const faults = [
    // groups.txt, the words of the refusal
    ['EOC 501689 4711\n', /^groups\.txt line 1 is not "NAME: pager pager \.\.\.": "EOC 501689 4711"$/],
    ['# x\nEOC: 1\n\nE.O.C: 2\n', /^groups\.txt line 4: the group name "E\.O\.C" is not letters/],
    ['EOC: 1 2\nfire: 3\neoc: 4\n', /^groups\.txt line 3: the group eoc is named a second time$/],
    ['EOC:\n', /^groups\.txt line 1: the group EOC has no pagers$/],
    ['EOC: # later\n', /^groups\.txt line 1: the group EOC has no pagers$/],
    ['A: 1\nEOC: 1 x2 3\n', /^groups\.txt line 2, group EOC: the pager number "x2" is not digits only$/],
    ['EOC: 2147483648\n', /^groups\.txt line 1, group EOC: the pager number 2147483648 is larger/],
    ['EOC: 5380021 0\n', /^groups\.txt line 1, group EOC: the pager number 0 is not a pager/],
    [`EOC: ${Array.from({ length: 51 }, (_, i) => i + 1).join(' ')}\n`, /^groups\.txt line 1, group EOC: 51 pagers given, at most 50/],
  ];
  for (const [text, reason] of faults) {
    it(`refuses ${JSON.stringify(text).slice(0, 40)}`, () => assert.match(problem(text) || '', reason));
  }

  it('an unknown group, a bad groups.txt or none: exit 4, nothing run, nothing logged', async () => {
    for (const [groups, reason] of [
      // This desk's groups.txt, not the command as typed: the admin, no usage.
      [good, /^NOTHING SENT: there is no group "NIGHT" in groups\.txt \(its groups: EOC, fire-2, Twice\); this desk's groups\.txt cannot serve this call-out: call the admin and page another way \(the pagers as a list: send-page PAGER,PAGER,\.\.\. "MESSAGE"\)$/],
      ['# nothing yet\r\n', /^NOTHING SENT: there is no group "NIGHT" in groups\.txt \(it names no group yet\); this desk's groups\.txt cannot serve this call-out: call the admin and page another way \(the pagers as a list: send-page PAGER,PAGER,\.\.\. "MESSAGE"\)$/],
      [undefined, /^NOTHING SENT: there is no groups\.txt in .* \(ENOENT\): see OPERATING\.md for call-out groups; this desk's groups\.txt cannot serve this call-out: call the admin and page another way \(the pagers as a list: send-page PAGER,PAGER,\.\.\. "MESSAGE"\)$/],
      ['NIGHT: 1 2\nDAY: 3 abc\n', /^NOTHING SENT: groups\.txt line 2, group DAY: the pager number "abc" is not digits only; this desk's groups\.txt cannot serve this call-out: call the admin and page another way \(the pagers as a list: send-page PAGER,PAGER,\.\.\. "MESSAGE"\)$/],
      ['NIGHT: 5380021 0\n', /^NOTHING SENT: groups\.txt line 1, group NIGHT: the pager number 0 is not a pager: pagers are numbered from 1 to 2147483647; this desk's groups\.txt cannot serve this call-out: call the admin and page another way \(the pagers as a list: send-page PAGER,PAGER,\.\.\. "MESSAGE"\)$/],
    ]) {
      const bundle = makeBundle(groups);
      const pages = path.join(bundle, 'received.jsonl');
      const { overrides, lines } = config(bundle, { FAKE_PAGES: pages });
      assert.equal(await desk.main(['--group', 'NIGHT', 'Flood'], overrides), 4);
      assert.equal(lines.length, 1, lines.join('\n'));
      assert.match(lines[0], reason);
      assert.doesNotMatch(lines[0], /Usage:/);
      assert.deepEqual(pagesOf(pages), []);
      assert.ok(!fs.existsSync(path.join(bundle, 'runs')));
      assert.ok(!fs.existsSync(path.join(bundle, 'pages.log')));
    }
  });

  it('the bundle\'s sample names no group', () => {
    const sample = path.join(__dirname, '..', 'groups.txt');
    const bundle = makeBundle(fs.readFileSync(sample, 'utf8'));
    const { groups, error } = deskGroups.readGroups(bundle, () => null);
    assert.equal(error, undefined);
    assert.equal(groups.size, 0);
    // Its examples, with the "#" taken away, are groups that read.
    const examples = fs.readFileSync(sample, 'utf8').split('\r\n').filter((l) => /^# [A-Z-]+: [0-9 ]+$/.test(l));
    assert.ok(examples.length >= 2);
    fs.writeFileSync(path.join(bundle, 'groups.txt'), examples.map((l) => l.slice(2)).join('\r\n'));
    assert.equal(deskGroups.readGroups(bundle, () => null).groups.size, examples.length);
  });
});
