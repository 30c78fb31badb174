'use strict';
// One portal session: the list script (one sign-in, then each pager of the
// list in turn), whose console is read here to show its progress on the
// screen, and only for that: each pager's outcome comes from the script's
// record (record.js, attempt.js).
//
// The list script's console lines that the screen follows ("F" is the
// script's name as it prints it, sendpageViaKAVIIMs.js):
//   F:300 - Pager N: started (i of n)
//   F:301 - The portal's session ended: signing in again (k of 2).
// Every other step line between a pager's "started" line and the next one
// belongs to that pager (none, for a pager of another command's job that the
// session took up) (the board's steps 103 to 110, the save click at
// 111 and 112). Step lines before the first "started" line, and after a
// "session ended" line, are the session's sign-in.
const { stepOf } = require('./screen');

const PAGER_LINE = /^[^\s:]+\.js:300 - Pager ([0-9]+): (.*)$/;
const SESSION_ENDED = /^[^\s:]+\.js:301 - (.*)$/;

// Reads a list script's console line by line as it comes and tells the
// screen what each line shows (the session is signed in once the script
// takes up a pager, or reaches the portal's menu):
//   events.started(pager, again), events.state(pager, step),
//   events.signedIn(again), events.signingInAgain(text).
class ListWatcher {
  constructor(pagers, events = {}) {
    this.pagers = pagers;
    this.events = events;
    this.current = null;
    this.signingIn = true;
    this.signIns = 0;
    this.started = new Set();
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
      const started = /^started(?: \(([0-9]+) of ([0-9]+)\))?$/.test(pagerLine[2].trim());
      // A pager of another command's job that the session took up: its steps
      // are not this command's to show.
      if (!this.pagers.includes(pager)) {
        if (started) this.current = null;
        return;
      }
      if (started) {
        // The script takes up a pager only once signed in.
        this.sessionSignedIn();
        this.current = pager;
        // Taken up again after a sign-in again (its page never saved).
        const again = this.started.has(pager);
        this.started.add(pager);
        if (this.events.started) this.events.started(pager, again);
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
    if (this.current !== null && this.events.state) this.events.state(this.current, number);
  }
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

module.exports = { ListWatcher, split };
