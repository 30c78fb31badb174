'use strict';
// One portal session of a call-out: the list script (one sign-in, then each
// pager of the list in turn) and how its outcome per pager is read.
//
// The list script's console lines that matter here ("F" is the script's
// name as it prints it, sendpageViaKAVIIMs.js):
//   F:300 - Pager N: started (i of n)
//   F:300 - Pager N: Page sent.
//   F:300 - Pager N: Page NOT sent: reason
//   F:300 - Pager N: Page outcome UNKNOWN: reason
//   F:301 - The portal's session ended: signing in again (k of 2).
// Every other step line between a pager's "started" line and the next one
// belongs to that pager (the board's steps 103 to 110, the save click at
// 111 and 112). Step lines before the first "started" line, and after a
// "session ended" line, are the session's sign-in.
//
// Beside its console the script appends to PagerResults.txt in its folder,
// the moment each thing happens, "<N> SAVE CLICKED" (just before the click),
// "<N> SENT", "<N> NOT SENT <reason>" or "<N> UNKNOWN <reason>". A pager's
// outcome is taken from these two alone, never from the exit code:
//   - "Page sent." or SENT: sent; never sent without one of them;
//   - otherwise UNKNOWN when the script said so, NOT SENT with the script's
//     reason when it said that;
//   - otherwise (the script died, was stopped, or left the pager out):
//     unknown when its save was clicked (by either record), not sent
//     ("never reached the click on save") when not.
// A pager not sent is tried again (--retries) only when its save was never
// clicked by either record, and PagerResults.txt could be read (it is made
// empty as the script starts: without it, only a script that never started
// a pager proves that no save was clicked).
const fs = require('fs');
const path = require('path');
const { stepOf } = require('./screen');

const RESULTS = 'PagerResults.txt';
const PAGER_LINE = /^[^\s:]+\.js:300 - Pager ([0-9]+): (.*)$/;
const SESSION_ENDED = /^[^\s:]+\.js:301 - (.*)$/;

// What a list script's run folder gets for n pagers: the script's own
// watchdog bound (165 s, 60 s for each pager after the first, 120 s for
// each of at most two sign-ins again) and 35 s for the browser to end.
function listTimeoutMs(n) {
  return (165 + 60 * (n - 1) + 2 * 120 + 35) * 1000;
}

// PagerResults.txt's lines: a Map pager -> { saveClicked, outcome, reason }.
function parseResults(text) {
  const pagers = new Map();
  for (const line of text.split(/\r?\n/)) {
    const match = /^([0-9]+) (SAVE CLICKED|SENT|NOT SENT|UNKNOWN)(?: (.*))?$/.exec(line.trim());
    if (!match) continue;
    const pager = String(Number(match[1]));
    if (!pagers.has(pager)) pagers.set(pager, { saveClicked: false, outcome: null, reason: '' });
    const entry = pagers.get(pager);
    if (match[2] === 'SAVE CLICKED') entry.saveClicked = true;
    else if (entry.outcome !== 'SENT') {
      entry.outcome = match[2];
      entry.reason = (match[3] || '').trim();
    }
  }
  return pagers;
}

function readResults(folder) {
  try {
    return parseResults(fs.readFileSync(path.join(folder, RESULTS), 'utf8'));
  } catch {
    return null;
  }
}

// Reads a list script's console line by line as it comes and tells the
// screen (and pages.log) what each line means (the session is signed in
// once the script takes up a pager, or reaches the portal's menu):
//   events.started(pager, again), events.state(pager, step),
//   events.outcome(pager, outcome, reason), events.signedIn(again),
//   events.signingInAgain(text).
class ListWatcher {
  constructor(pagers, events = {}) {
    this.pagers = pagers;
    this.events = events;
    this.current = null;
    this.everStarted = false;
    this.signingIn = true;
    this.signIns = 0;
    this.state = new Map(pagers.map((pager) => [pager, { started: false, saveClicked: false, outcome: null, reason: '' }]));
  }

  sessionSignedIn() {
    if (!this.signingIn) return;
    this.signingIn = false;
    this.signIns += 1;
    if (this.events.signedIn) this.events.signedIn(this.signIns > 1);
  }

  line(text) {
    const line = text.replace(/\r$/, '');
    const pagerLine = PAGER_LINE.exec(line);
    if (pagerLine) {
      const pager = String(Number(pagerLine[1]));
      const entry = this.state.get(pager);
      if (!entry) return;
      const what = pagerLine[2].trim();
      const started = /^started(?: \(([0-9]+) of ([0-9]+)\))?$/.exec(what);
      if (started) {
        // The script takes up a pager only once signed in.
        this.sessionSignedIn();
        this.current = pager;
        this.everStarted = true;
        // Taken up again after a sign-in again (its page never saved).
        const again = entry.started;
        entry.started = true;
        if (this.events.started) this.events.started(pager, again);
        return;
      }
      let outcome = null;
      let reason = '';
      if (/^Page sent\.?$/.test(what)) outcome = 'SENT';
      else if (/^Page NOT sent:/.test(what)) {
        outcome = 'NOT SENT';
        reason = what.replace(/^Page NOT sent:\s*/, '');
      } else if (/^Page outcome UNKNOWN:/.test(what)) {
        outcome = 'UNKNOWN';
        reason = what.replace(/^Page outcome UNKNOWN:\s*/, '');
      }
      if (outcome && entry.outcome !== 'SENT') {
        entry.outcome = outcome;
        entry.reason = reason;
        if (this.events.outcome) this.events.outcome(pager, outcome, reason);
      }
      return;
    }
    const ended = SESSION_ENDED.exec(line);
    if (ended) {
      this.signingIn = true;
      if (this.events.signingInAgain) this.events.signingInAgain(ended[1].trim());
      return;
    }
    const number = stepOf(line);
    if (number === null) return;
    // The portal's menu reached: the sign-in is complete.
    if (number === 20 || number === 21) this.sessionSignedIn();
    if (this.current === null) return;
    const entry = this.state.get(this.current);
    if (number === 111 || number === 112) entry.saveClicked = true;
    if (this.events.state) this.events.state(this.current, number);
  }
}

// How the script ended, in words, for a pager that it gave no outcome.
function howItEnded(script) {
  if (script.error) return `the script could not be started (${script.error.code || script.error.message})`;
  if (script.timedOut) return 'the script did not end in time and was stopped';
  if (script.signal) return `the script was ended by ${script.signal}`;
  return `the script ended with exit code ${script.code}`;
}

// Each pager's outcome from the watcher (the console) and PagerResults.txt
// (results, a Map, or null when it could not be read): a Map pager ->
// { outcome, reason, saveClicked, retry }.
function outcomes(pagers, watcher, results, script) {
  const decided = new Map();
  for (const pager of pagers) {
    const seen = watcher.state.get(pager) || {};
    const kept = (results && results.get(pager)) || { saveClicked: false, outcome: null, reason: '' };
    const saveClicked = Boolean(seen.saveClicked || kept.saveClicked);
    let outcome;
    let reason;
    if (seen.outcome === 'SENT' || kept.outcome === 'SENT') {
      outcome = 'SENT';
      reason = '';
    } else if (seen.outcome === 'UNKNOWN' || kept.outcome === 'UNKNOWN') {
      outcome = 'UNKNOWN';
      reason = seen.outcome === 'UNKNOWN' ? seen.reason : kept.reason;
    } else if (seen.outcome === 'NOT SENT' || kept.outcome === 'NOT SENT') {
      outcome = 'NOT SENT';
      reason = seen.outcome === 'NOT SENT' ? seen.reason : kept.reason;
    } else if (saveClicked) {
      outcome = 'UNKNOWN';
      reason = `${howItEnded(script)} after the click on save, before the portal's answer`;
    } else {
      outcome = 'NOT SENT';
      reason = `${howItEnded(script)}: it never reached the click on save`;
    }
    reason = reason || (outcome === 'SENT' ? '' : `the script gave no reason (exit code ${script.code})`);
    const provenUnclicked = results !== null || !watcher.everStarted;
    decided.set(pager, { outcome, reason, saveClicked, retry: outcome === 'NOT SENT' && !saveClicked && provenUnclicked });
  }
  return decided;
}

// Splits pagers into count sessions of sizes that differ by one at most,
// each keeping the list's order.
function split(pagers, count) {
  const n = Math.max(1, Math.min(count, pagers.length));
  const sessions = [];
  let at = 0;
  for (let i = 0; i < n; i += 1) {
    const size = Math.floor(pagers.length / n) + (i < pagers.length % n ? 1 : 0);
    sessions.push(pagers.slice(at, at + size));
    at += size;
  }
  return sessions;
}

module.exports = { RESULTS, listTimeoutMs, parseResults, readResults, ListWatcher, outcomes, split, howItEnded };
