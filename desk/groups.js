'use strict';
// groups.txt, in the bundle's folder: the call-out groups that
// send-page --group NAME pages, one a line:
//
//   # comments and blank lines are left alone
//   EOC: 501689 501690 4711
//
// A group's pagers are read by the command line's own rules for a list of
// pagers (arguments.js: each checked as the generator would, each once, at
// most MAX_PAGERS).
const fs = require('fs');
const path = require('path');
const common = require('./common');

const { printable } = common;
const GROUPS_FILE = 'groups.txt';
const GROUP_NAME = /^[A-Za-z0-9_-]{1,40}$/;
// A group that this desk's groups.txt cannot give is no fault of the
// command as typed: the desk needs its admin, and the page another way.
const GROUPS_ADVICE = `this desk's ${GROUPS_FILE} cannot serve this call-out: call the admin and page another way ` +
  '(the pagers as a list: send-page PAGER,PAGER,... "MESSAGE")';

// groups.txt: "NAME: pager pager ..." lines (pagers apart by blanks or
// commas), "#" starts a comment, blank lines are left alone. A line that is
// none of these, a group named twice (in any case), a group without pagers
// or with a bad pager makes the whole file refused, so that a mistake shows
// at the first use of any group (a rehearsal) and is never half taken.
function readGroups(bundle, pagerProblem = common.pagerProblem) {
  // Required here, not above: arguments.js takes the group name's rule from
  // this module when it is loaded.
  const { uniquePagers } = require('./arguments');
  const file = path.join(bundle, GROUPS_FILE);
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    return { error: `there is no ${GROUPS_FILE} in ${bundle} (${error.code || error.message}): see OPERATING.md for call-out groups` };
  }
  const groups = new Map();
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/);
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i].replace(/#.*/, '').trim();
    if (line === '') continue;
    const where = `${GROUPS_FILE} line ${i + 1}`;
    const match = /^([^:\s]+)\s*:(.*)$/.exec(line);
    if (!match) return { error: `${where} is not "NAME: pager pager ...": "${printable(lines[i].trim())}"` };
    const name = match[1];
    if (!GROUP_NAME.test(name)) return { error: `${where}: the group name "${printable(name)}" is not letters, digits, - and _` };
    const key = name.toLowerCase();
    if (groups.has(key)) return { error: `${where}: the group ${name} is named a second time` };
    const items = match[2].split(/[\s,]+/).filter(Boolean);
    if (items.length === 0) return { error: `${where}: the group ${name} has no pagers` };
    const list = uniquePagers(items, pagerProblem);
    if (list.error) return { error: `${where}, group ${name}: ${list.error}` };
    groups.set(key, { name, pagers: list.pagers });
  }
  return { groups };
}

// One group, its name in any case: { name, pagers }, or { error }.
function findGroup(bundle, name, pagerProblem = common.pagerProblem) {
  const read = readGroups(bundle, pagerProblem);
  if (read.error) return read;
  const group = read.groups.get(name.toLowerCase());
  if (group) return group;
  const known = [...read.groups.values()].map((g) => g.name);
  return {
    error: `there is no group "${name}" in ${GROUPS_FILE}` +
      (known.length ? ` (its groups: ${known.join(', ')})` : ' (it names no group yet)'),
  };
}

module.exports = { GROUPS_FILE, GROUP_NAME, GROUPS_ADVICE, readGroups, findGroup };
