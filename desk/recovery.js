'use strict';
// The record outlives the command: a send-page that was killed, or whose
// console was closed, after its script started leaves a run folder whose
// record (PagerResults.txt, record.js) says what happened, and pagers whose
// line never reached pages.log. Every later send-page (a page, --history,
// --check) looks at the newest run folders first and writes those lines,
// marked "recovered":
//   - only a record of the current format (its first line "#PagerResults 2");
//   - only a run that is over: its record has its END line, or the script's
//     process (its RUN line's pid) is gone, or the run began longer ago than
//     the longest bound of any run; and whose send-page (send-page-run.json)
//     is gone too, or as old: a send-page that still runs writes its lines
//     itself;
//   - each pager of the run without a line in pages.log for that run folder,
//     its outcome by the record's rule: its decision; a click on save without
//     a decision UNKNOWN; no click NOT SENT.
// One send-page at a time recovers (pages.log.recovering, made exclusively;
// one left by a send-page that died meanwhile no longer counts after a
// minute).
const fs = require('fs');
const path = require('path');
const history = require('./history');
const record = require('./record');

const RUN_INFO = 'send-page-run.json';
// How many of the newest run folders are looked at.
const RECENT_RUNS = 50;
const GUARD = `${history.LOG}.recovering`;
const GUARD_STALE_MS = 60000;
// The run folders of this process's attempts that still run.
const active = new Set();

function alive(pid) {
  if (!Number.isInteger(pid) || pid <= 0) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

function readInfo(folder) {
  try {
    const info = JSON.parse(fs.readFileSync(path.join(folder, RUN_INFO), 'utf8'));
    return info && typeof info === 'object' ? info : {};
  } catch {
    return {};
  }
}

// What send-page writes into a run folder before its script starts.
function writeInfo(folder, info) {
  fs.writeFileSync(path.join(folder, RUN_INFO), `${JSON.stringify(info)}\r\n`);
}

function timeOf(text) {
  const time = text ? Date.parse(text) : NaN;
  return Number.isNaN(time) ? null : time;
}

// The newest run folders, newest first (their names sort by time).
function recentRuns(bundle, count) {
  let names;
  try {
    names = fs.readdirSync(path.join(bundle, 'runs'), { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name);
  } catch {
    return [];
  }
  const key = (name) => {
    const match = /^([0-9]{8}-[0-9]{6})-([0-9]+)$/.exec(name);
    return match ? `${match[1]}-${match[2].padStart(6, '0')}` : '';
  };
  return names.filter((name) => key(name)).sort((a, b) => (key(a) < key(b) ? 1 : -1)).slice(0, count)
    .map((name) => path.join(bundle, 'runs', name));
}

// The lines that one over run still owes pages.log: entries for
// history.log, or [] when it owes none or still runs.
function owed(bundle, folder, logged, options) {
  if (active.has(folder)) return [];
  const kept = record.read(folder);
  if (kept.format !== 2) return [];
  const info = readInfo(folder);
  let began = timeOf(kept.run && kept.run.time) || (Number.isFinite(info.started) ? info.started : null);
  if (began === null) {
    try {
      began = fs.statSync(folder).mtimeMs;
    } catch {
      return [];
    }
  }
  const old = options.now().getTime() - began > options.longestMs;
  if (!old) {
    if (!kept.end && kept.run && alive(kept.run.pid)) return [];
    if (info.pid !== process.pid && alive(info.pid)) return [];
  }
  const run = path.relative(bundle, folder).replace(/\\/g, '/');
  const pagers = Array.isArray(info.pagers) && info.pagers.length ? info.pagers.map(String) : [...kept.pagers.keys()];
  const how = kept.end
    ? `send-page had ended; the script ended with exit code ${kept.end.code}`
    : 'send-page had ended; the script stopped before its last line';
  const entries = [];
  for (const pager of pagers) {
    if (logged.has(`${run}\t${pager}`)) continue;
    const decided = record.decide(kept, pager, how);
    const when = timeOf(decided.decided) || timeOf(decided.saveClicked) || timeOf(decided.started) || began;
    entries.push({
      when: new Date(when), pager, outcome: decided.outcome, reason: decided.reason, folder,
      callout: info.callout || '', recovered: true,
    });
  }
  return entries;
}

// Writes the lines that over runs owe pages.log; returns them (the entries
// written) and the problems met, for the caller's screen.
//   options: now(), longestMs (the longest bound of any run), runs (how many
//   of the newest run folders).
function recover(bundle, options) {
  const guard = path.join(bundle, GUARD);
  try {
    fs.closeSync(fs.openSync(guard, 'wx'));
  } catch (error) {
    if (error.code === 'EEXIST') {
      try {
        if (Date.now() - fs.statSync(guard).mtimeMs > GUARD_STALE_MS) fs.rmSync(guard, { force: true });
      } catch { /* gone meanwhile */ }
    }
    return { written: [], problems: [] };
  }
  const written = [];
  const problems = [];
  try {
    const logged = history.loggedRuns(bundle);
    for (const folder of recentRuns(bundle, options.runs || RECENT_RUNS)) {
      for (const entry of owed(bundle, folder, logged, options)) {
        const problem = history.log(bundle, entry);
        if (problem) problems.push(problem);
        else written.push(entry);
      }
    }
  } finally {
    fs.rmSync(guard, { force: true });
  }
  return { written, problems };
}

module.exports = { RUN_INFO, RECENT_RUNS, active, alive, writeInfo, readInfo, recentRuns, recover };
