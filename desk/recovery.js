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
// One send-page at a time recovers. The guard is the folder
// pages.log.recovering, whose files are numbered tickets: the highest
// number is the guard's state, and taking the guard is creating the next
// number exclusively (an atomic create on every system, Windows included),
// which one process alone can do. A stale ticket is never removed to be
// taken again (two could each remove it and each make their own): the next
// number is made instead, and only tickets older than the highest are ever
// removed. A ticket holds its owner's process, that process's start and the
// time it was taken; its owner marks it done when it is through. The next
// number is made only when the highest ticket is done, or stale: its owner
// is gone (or its number now belongs to a process that started later), or
// it was taken longer ago than any recovery takes. Whatever cannot be
// removed, written or made is said in a warning, and the page goes on.
const fs = require('fs');
const path = require('path');
const { alive, procStat, removeFile } = require('./common');
const history = require('./history');
const record = require('./record');

const RUN_INFO = 'send-page-run.json';
// How many of the newest run folders are looked at.
const RECENT_RUNS = 50;
const GUARD = `${history.LOG}.recovering`;
// Longer than any recovery takes (a few files read, a few lines written): a
// ticket this old whose process still answers is held by a process that
// merely has its number.
const GUARD_STALE_MS = 10 * 60000;
// A ticket still without its content (its owner between the create and the
// write) counts as held for this long.
const GUARD_EMPTY_MS = 60000;
// The run folders of this process's attempts that still run.
const active = new Set();

// A process's start as the system counts it (Linux: /proc's start time in
// clock ticks since boot), or null where it cannot be read: with it, a
// ticket's process number that now belongs to another process is told
// apart.
function processStart(pid) {
  const fields = procStat(pid);
  return (fields && fields[19]) || null;
}

function why(error) {
  return error.code || error.message;
}

// The state of a ticket: 'done', 'stale', 'held', or { unreadable: the
// error's code } for one that cannot be read (another process holds it
// open without sharing it, say).
function ticketState(file, nowMs) {
  let text;
  let mtimeMs;
  try {
    mtimeMs = fs.statSync(file).mtimeMs;
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    // Removed meanwhile by a newer holder: the guard has moved on.
    if (error.code === 'ENOENT') return 'held';
    // Unread: as held, until it is older than any recovery takes.
    if (mtimeMs !== undefined && nowMs - mtimeMs > GUARD_STALE_MS) return 'stale';
    return { unreadable: why(error) };
  }
  let ticket = null;
  try {
    ticket = JSON.parse(text);
  } catch { /* not yet written, or damaged */ }
  if (!ticket || typeof ticket !== 'object') return nowMs - mtimeMs > GUARD_EMPTY_MS ? 'stale' : 'held';
  if (ticket.done) return 'done';
  if (!alive(ticket.pid)) return 'stale';
  if (ticket.start && processStart(ticket.pid) !== null && processStart(ticket.pid) !== ticket.start) return 'stale';
  const taken = Number.isFinite(ticket.taken) ? ticket.taken : mtimeMs;
  return nowMs - taken > GUARD_STALE_MS ? 'stale' : 'held';
}

// Takes the guard: { ticket } (the file to mark done), or { ticket: null }
// when another recovery holds it, with warnings for what could not be done.
function takeGuard(bundle) {
  const folder = path.join(bundle, GUARD);
  const warnings = [];
  const cannot = (error) => ({
    ticket: null,
    warnings: warnings.concat(`the recovery guard ${folder} could not be taken (${why(error)}): ` +
      'lines that earlier runs owe pages.log are not looked for now'),
  });
  try {
    fs.mkdirSync(folder);
  } catch (error) {
    if (error.code !== 'EEXIST') return cannot(error);
    try {
      // A file of that name (an older send-page's guard) is not a guard now.
      if (!fs.statSync(folder).isDirectory()) {
        removeFile(folder);
        fs.mkdirSync(folder);
      }
    } catch (again) {
      if (again.code !== 'EEXIST') return cannot(again);
    }
  }
  let numbers;
  try {
    numbers = fs.readdirSync(folder).filter((name) => /^[0-9]{1,15}$/.test(name)).map(Number).sort((a, b) => b - a);
  } catch (error) {
    return cannot(error);
  }
  const top = numbers.length ? numbers[0] : 0;
  const state = top ? ticketState(path.join(folder, String(top)), Date.now()) : 'done';
  if (state === 'held') return { ticket: null, warnings };
  if (state.unreadable) {
    return {
      ticket: null,
      warnings: warnings.concat(`the recovery guard ${path.join(folder, String(top))} cannot be read (${state.unreadable}): ` +
        'lines that earlier runs owe pages.log are not looked for now'),
    };
  }
  const ticket = path.join(folder, String(top + 1));
  const content = { pid: process.pid, start: processStart(process.pid), taken: Date.now() };
  try {
    const fd = fs.openSync(ticket, 'wx');
    try {
      fs.writeSync(fd, JSON.stringify(content));
    } finally {
      fs.closeSync(fd);
    }
  } catch (error) {
    // Another recovery created it first: it holds the guard.
    if (error.code === 'EEXIST') return { ticket: null, warnings };
    return cannot(error);
  }
  for (const number of numbers) {
    const old = path.join(folder, String(number));
    try {
      removeFile(old);
    } catch (error) {
      warnings.push(`the old recovery guard ${old} could not be removed (${why(error)})`);
    }
  }
  return { ticket, content, warnings };
}

// Marks the ticket done, so that the next recovery may take the guard at
// once: what could not be done, or null (then the next one takes it when
// this process is gone).
function releaseGuard(taken) {
  try {
    fs.writeFileSync(taken.ticket, JSON.stringify(Object.assign({}, taken.content, { done: true })));
    return null;
  } catch (error) {
    return `the recovery guard ${taken.ticket} could not be marked done (${why(error)}): ` +
      'the next recovery waits until this send-page has ended';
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
      callout: info.callout || '', recovered: true, began: new Date(began),
    });
  }
  return entries;
}

// Writes the lines that over runs owe pages.log; returns them (the entries
// written), the problems met writing them and the warnings of what could
// not be done besides, for the caller's screen. Never throws: nothing here
// stops a page.
//   options: now(), longestMs (the longest bound of any run), runs (how many
//   of the newest run folders).
function recover(bundle, options) {
  const written = [];
  const problems = [];
  let warnings = [];
  let taken;
  try {
    taken = takeGuard(bundle);
  } catch (error) {
    taken = { ticket: null, warnings: [`the recovery guard could not be taken (${why(error)})`] };
  }
  warnings = warnings.concat(taken.warnings);
  if (!taken.ticket) return { written, problems, warnings };
  try {
    const logged = history.loggedRuns(bundle);
    for (const folder of recentRuns(bundle, options.runs || RECENT_RUNS)) {
      for (const entry of owed(bundle, folder, logged, options)) {
        const problem = history.log(bundle, entry);
        if (problem) problems.push(problem);
        else written.push(entry);
      }
    }
  } catch (error) {
    warnings.push(`the recovery of earlier runs stopped on an error (${why(error)})`);
  } finally {
    const problem = releaseGuard(taken);
    if (problem) warnings.push(problem);
  }
  return { written, problems, warnings };
}

module.exports = {
  RUN_INFO, RECENT_RUNS, GUARD, GUARD_STALE_MS, active, alive, processStart, writeInfo, readInfo, recentRuns, takeGuard, recover,
};
