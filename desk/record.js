'use strict';
// The outcome record: PagerResults.txt, which the list script writes in its
// run folder as things happen, each line on disk before the script goes on.
//
//   #PagerResults 2
//   TIME <TAB> PAGER <TAB> EVENT <TAB> STEP <TAB> DETAIL
//
// EVENT is RUN (pager "-", DETAIL "pid=<n> pagers=<n>"), STARTED, SAVE
// CLICKED (written just before the click on save), SENT, NOT SENT or UNKNOWN
// (the pager's one decision, DETAIL its reason) and END (pager "-", DETAIL
// the exit code) and, in the record of a session that took up other
// commands' jobs, JOB (pager "-", DETAIL "<id> taken" or "<id> refused:
// <why>"; the job's own pagers are in its own folder's record). Lines
// starting with "#" other than the first are left alone.
//
// Any other line is damage: a line written short (the script then ends it
// with CR LF, so that what follows is a line of its own) or glued to the
// next, an unknown event, a pager field that is neither "-" for the run nor
// digits, a time or a step that does not read, an empty line. The record
// notes the first such line (damaged: its number); a line not yet ended by
// its LF is not read while the script may still be writing it, and is
// damage once the script has ended (a read with complete).
//
// Each pager's outcome, from the record alone (never from the script's
// console or its exit code):
//   - its decision line: that outcome and reason (the first, should there be
//     several); a NOT SENT after its SAVE CLICKED is the script's reading of
//     the portal's own answer (it refused the save, its sign-in page, a
//     dismissed confirm): not sent all the same;
//   - otherwise a SAVE CLICKED line: UNKNOWN, whatever the exit code, a
//     signal or a time-out (the page may have gone out);
//   - otherwise, in a damaged record (or one that could not be read):
//     UNKNOWN, since the damage may hide its click;
//   - otherwise NOT SENT: its save was never clicked (it may be paged
//     again). No record at all is the same: the script makes its record
//     before it takes up a pager and clicks nothing without it.
// Only NOT SENT is safe to page again (retry: common.js's safeToRetry).
// A record without the first line is of the older format ("<N> SAVE
// CLICKED", "<N> SENT", "<N> NOT SENT <reason>", "<N> UNKNOWN <reason>"),
// read by the same rule for the script that wrote it, its other lines left
// alone; the recovery (recovery.js) reads only the current format.
const fs = require('fs');
const path = require('path');
const { safeToRetry } = require('./common');

const RESULTS = 'PagerResults.txt';
const HEADER = '#PagerResults 2';
const DECISIONS = ['SENT', 'NOT SENT', 'UNKNOWN'];
const EVENTS = ['RUN', 'STARTED', 'SAVE CLICKED', 'END', 'JOB'].concat(DECISIONS);
// The times the script writes: new Date().toISOString().
const TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,9})?Z$/;

function entryFor(pagers, pager) {
  if (!pagers.has(pager)) {
    pagers.set(pager, { started: null, startedCount: 0, saveClicked: null, decision: null, step: '0' });
  }
  return pagers.get(pager);
}

// One line of the current format, split into its fields, or null when it is
// damage.
function fieldsOf(line) {
  const [time, pager, event, step, ...rest] = line.split('\t');
  if (step === undefined || !EVENTS.includes(event) || !/^[0-9]+$/.test(step)) return null;
  if (!TIME.test(time) || Number.isNaN(Date.parse(time))) return null;
  const forRun = event === 'RUN' || event === 'END' || event === 'JOB';
  if (forRun ? pager !== '-' : !/^[0-9]+$/.test(pager)) return null;
  // DETAIL's tabs are folded by the writer; any left stay in DETAIL.
  return { time, pager, event, step, detail: rest.join(' ') };
}

// The record's text, read: { format (2, 1 for the older one, 0 for none),
// damaged (the number of its first damaged line, or null), unreadable (why
// the file could not be read, or null), run: { time, pid, pagers } or null,
// end: { time, code } or null, pagers: Map pager -> { started,
// startedCount, saveClicked, decision: { outcome, reason, step, time } or
// null, step } } (times as the record has them). complete: the script has
// ended, so a last line without its LF is damage, not a line being written.
function parse(text, { complete = false } = {}) {
  const record = { format: 0, damaged: null, unreadable: null, run: null, end: null, jobs: [], pagers: new Map() };
  if (typeof text !== 'string') return record;
  const ended = text.lastIndexOf('\n');
  const lines = (ended < 0 ? '' : text.slice(0, ended)).split('\n').map((line) => line.replace(/\r$/, ''));
  const tail = text.slice(ended + 1);
  if (ended < 0 && text === '') return Object.assign(record, { format: 1 });
  if (lines[0] === HEADER) {
    record.format = 2;
    const damage = (number) => { if (record.damaged === null) record.damaged = number; };
    lines.slice(1).forEach((line, i) => {
      if (line.startsWith('#')) return;
      const fields = fieldsOf(line);
      if (!fields) {
        damage(i + 2);
        return;
      }
      const { time, event, step, detail } = fields;
      if (event === 'RUN') {
        const pid = /(?:^| )pid=([0-9]+)/.exec(detail);
        const count = /(?:^| )pagers=([0-9]+)/.exec(detail);
        record.run = { time, pid: pid ? Number(pid[1]) : null, pagers: count ? Number(count[1]) : null };
        return;
      }
      if (event === 'JOB') {
        record.jobs.push({ time, detail });
        return;
      }
      if (event === 'END') {
        record.end = { time, code: /^-?[0-9]+$/.test(detail.trim()) ? Number(detail.trim()) : null };
        return;
      }
      const entry = entryFor(record.pagers, String(Number(fields.pager)));
      entry.step = step;
      if (event === 'STARTED') {
        if (entry.started === null) entry.started = time;
        entry.startedCount += 1;
      } else if (event === 'SAVE CLICKED') {
        if (entry.saveClicked === null) entry.saveClicked = time;
      } else if (entry.decision === null) {
        entry.decision = { outcome: event, reason: detail.trim(), step, time };
      }
    });
    if (complete && tail !== '') damage(lines.length + 1);
    return record;
  }
  // The older format: no header, no times.
  record.format = 1;
  for (const line of lines) {
    const match = /^([0-9]+) (SAVE CLICKED|SENT|NOT SENT|UNKNOWN)(?: (.*))?$/.exec(line.trim());
    if (!match) continue;
    const entry = entryFor(record.pagers, String(Number(match[1])));
    if (match[2] === 'SAVE CLICKED') entry.saveClicked = entry.saveClicked || '';
    else if (entry.decision === null) entry.decision = { outcome: match[2], reason: (match[3] || '').trim(), step: '', time: '' };
  }
  return record;
}

// The record in a run folder: a record of format 0 when there is none, one
// marked unreadable when it is there but cannot be read. complete (unless
// told otherwise): read after the script ended.
function read(folder, { complete = true } = {}) {
  let text;
  try {
    text = fs.readFileSync(path.join(folder, RESULTS), 'utf8');
  } catch (error) {
    const record = parse(null);
    if (error.code !== 'ENOENT') record.unreadable = error.code || error.message;
    return record;
  }
  return parse(text, { complete });
}

// Why a pager without a decision in a damaged or unreadable record is not
// known, or null for a whole record.
function damageOf(record) {
  if (record.unreadable) return `the results record could not be read (${record.unreadable})`;
  if (record.damaged !== null) return `the results record is damaged (line ${record.damaged})`;
  return null;
}

// One pager's outcome by the rule above. how: how the script ended, in
// words, for a pager that the record gives no decision. Returns { outcome,
// reason, step, started, saveClicked, decided, retry }: retry for NOT SENT
// alone.
function decide(record, pager, how) {
  const entry = record.pagers.get(pager);
  const times = {
    started: (entry && entry.started) || null,
    saveClicked: (entry && entry.saveClicked) || null,
    decided: (entry && entry.decision && entry.decision.time) || null,
  };
  const result = (outcome, reason, step) => Object.assign({ outcome, reason, step, retry: safeToRetry(outcome) }, times);
  if (entry && entry.decision) {
    const { outcome, step } = entry.decision;
    return result(outcome, outcome === 'SENT' ? '' : entry.decision.reason || 'the script gave no reason', step || entry.step);
  }
  if (entry && entry.saveClicked !== null) {
    return result('UNKNOWN', `${how} after the click on save, before the portal's answer`, '111');
  }
  const damage = damageOf(record);
  if (damage) return result('UNKNOWN', `${damage}: ${how}, and no decision for this pager could be read`, (entry && entry.step) || '0');
  return result('NOT SENT', `${how}: it never reached the click on save`, (entry && entry.step) || '0');
}

// Reads the record as the script writes it, every pollMs, and hands each
// pager's decision to onDecision(pager, record) the moment it is on disk,
// once per pager, with the record as read then. stop() reads it a last
// time, the script having ended, and returns the record.
class RecordWatcher {
  constructor(folder, onDecision, pollMs = 200) {
    this.folder = folder;
    this.onDecision = onDecision;
    this.told = new Set();
    this.record = parse(null);
    this.timer = setInterval(() => this.poll(false), pollMs);
  }

  poll(complete) {
    this.record = read(this.folder, { complete });
    for (const [pager, entry] of this.record.pagers) {
      if (!entry.decision || this.told.has(pager)) continue;
      this.told.add(pager);
      try {
        this.onDecision(pager, this.record);
      } catch { /* the caller's fault stops no other pager's line */ }
    }
    return this.record;
  }

  stop() {
    clearInterval(this.timer);
    return this.poll(true);
  }
}

module.exports = { RESULTS, HEADER, parse, read, decide, RecordWatcher };
