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
// the exit code). Lines starting with "#" other than the first are left
// alone; a line not yet ended by its LF is not read yet (the script may be
// writing it).
//
// Each pager's outcome, from the record alone (never from the script's
// console or its exit code):
//   - its decision line: that outcome and reason (the first, should there be
//     several);
//   - otherwise a SAVE CLICKED line: UNKNOWN, whatever the exit code, a
//     signal or a time-out (the page may have gone out);
//   - otherwise NOT SENT: its save was never clicked (it may be paged
//     again).
// A record without the first line is of the older format ("<N> SAVE
// CLICKED", "<N> SENT", "<N> NOT SENT <reason>", "<N> UNKNOWN <reason>"),
// read by the same rule for the script that wrote it; the recovery
// (recovery.js) reads only the current format.
const fs = require('fs');
const path = require('path');

const RESULTS = 'PagerResults.txt';
const HEADER = '#PagerResults 2';
const DECISIONS = ['SENT', 'NOT SENT', 'UNKNOWN'];
const EVENTS = ['RUN', 'STARTED', 'SAVE CLICKED', 'END'].concat(DECISIONS);

function entryFor(pagers, pager) {
  if (!pagers.has(pager)) {
    pagers.set(pager, { started: null, startedCount: 0, saveClicked: null, decision: null, step: '0' });
  }
  return pagers.get(pager);
}

// The record's text, read: { format (2, 1 for the older one, 0 for none),
// run: { time, pid, pagers } or null, end: { time, code } or null, pagers:
// Map pager -> { started, startedCount, saveClicked, decision: { outcome,
// reason, step, time } or null, step } } (times as the record has them).
function parse(text) {
  const record = { format: 0, run: null, end: null, pagers: new Map() };
  if (typeof text !== 'string') return record;
  const ended = text.lastIndexOf('\n');
  const lines = (ended < 0 ? '' : text.slice(0, ended)).split('\n').map((line) => line.replace(/\r$/, ''));
  if (ended < 0 && text === '') return Object.assign(record, { format: 1 });
  if (lines[0] === HEADER) {
    record.format = 2;
    for (const line of lines.slice(1)) {
      if (line === '' || line.startsWith('#')) continue;
      // DETAIL's tabs are folded by the writer; any left stay in DETAIL.
      const [time, pagerField, event, step = '0', ...rest] = line.split('\t');
      const detail = rest.join(' ');
      if (!EVENTS.includes(event)) continue;
      if (event === 'RUN') {
        const pid = /(?:^| )pid=([0-9]+)/.exec(detail);
        const count = /(?:^| )pagers=([0-9]+)/.exec(detail);
        record.run = { time, pid: pid ? Number(pid[1]) : null, pagers: count ? Number(count[1]) : null };
        continue;
      }
      if (event === 'END') {
        record.end = { time, code: /^-?[0-9]+$/.test(detail.trim()) ? Number(detail.trim()) : null };
        continue;
      }
      if (!/^[0-9]+$/.test(pagerField || '')) continue;
      const entry = entryFor(record.pagers, String(Number(pagerField)));
      if (/^[0-9]+$/.test(step)) entry.step = step;
      if (event === 'STARTED') {
        if (entry.started === null) entry.started = time;
        entry.startedCount += 1;
      } else if (event === 'SAVE CLICKED') {
        if (entry.saveClicked === null) entry.saveClicked = time;
      } else if (entry.decision === null) {
        entry.decision = { outcome: event, reason: detail.trim(), step, time };
      }
    }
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

// The record in a run folder, or a record of format 0 when there is none.
function read(folder) {
  try {
    return parse(fs.readFileSync(path.join(folder, RESULTS), 'utf8'));
  } catch {
    return parse(null);
  }
}

// One pager's outcome by the rule above. how: how the script ended, in
// words, for a pager that the record gives no decision. Returns { outcome,
// reason, step, started, saveClicked, decided, retry }: retry when the
// record proves that its save was never clicked.
function decide(record, pager, how) {
  const entry = record.pagers.get(pager);
  const times = {
    started: (entry && entry.started) || null,
    saveClicked: (entry && entry.saveClicked) || null,
    decided: (entry && entry.decision && entry.decision.time) || null,
  };
  if (entry && entry.decision) {
    const { outcome, step } = entry.decision;
    const reason = outcome === 'SENT' ? '' : entry.decision.reason || 'the script gave no reason';
    // Not sent before any click on save: it may be paged again.
    const retry = outcome === 'NOT SENT' && entry.saveClicked === null;
    return Object.assign({ outcome, reason, step: step || entry.step, retry }, times);
  }
  if (entry && entry.saveClicked !== null) {
    return Object.assign({
      outcome: 'UNKNOWN', reason: `${how} after the click on save, before the portal's answer`, step: '111', retry: false,
    }, times);
  }
  return Object.assign({
    outcome: 'NOT SENT', reason: `${how}: it never reached the click on save`, step: (entry && entry.step) || '0',
    // Without a record nothing proves that no save was clicked.
    retry: record.format > 0,
  }, times);
}

// Reads the record as the script writes it, every pollMs, and hands each
// pager's decision to onDecision(pager, record) the moment it is on disk,
// once per pager, with the record as read then. stop() reads it a last time and returns the record.
class RecordWatcher {
  constructor(folder, onDecision, pollMs = 200) {
    this.folder = folder;
    this.onDecision = onDecision;
    this.told = new Set();
    this.record = parse(null);
    this.timer = setInterval(() => this.poll(), pollMs);
  }

  poll() {
    this.record = read(this.folder);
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
    return this.poll();
  }
}

module.exports = { RESULTS, HEADER, parse, read, decide, RecordWatcher };
