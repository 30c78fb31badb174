'use strict';
// What send-page shows while pages run: one line per pager each time its page
// moves on, with the seconds since the command started:
//
//      0 s  501689  started
//     14 s  501689  signed in
//     19 s  501689  board open
//     21 s  501689  save clicked
//     24 s  501689  sent (confirmed)
//
// The states are read from the script's own console lines, by their step
// numbers ("sendpageViaKAVIIMs.js:<step> - ..."): the sign-in is complete
// when the script goes on to the portal's menu (steps 20 and 21, which run
// only after every sign-in step worked), the board is open once its frame
// was found (steps 103 to 110), and save was clicked at step 111 (112 waits
// for the answer). A step line the table does not know changes nothing, and
// a state never goes back (a dialog or the watchdog names the step it is in).
// With --verbose the generator's and the script's own output is shown too,
// as it comes: as it is for one pager, each line headed by its pager (or
// its session) for several.
//
// A call-out's session (session.js) signs in once for its pagers: its own
// lines carry the session's name in the pager's column ("session", or
// "session 2" of several), and each pager's lines follow the script's
// "Pager N: started" line and its board steps (103 to 110 board open, 111
// and 112 save clicked); its outcome line shows when the script's record
// holds its decision (attempt.js): the console decides no outcome.
const { wholeLines } = require('./programs');

// The step number of one of the script's console lines, or null.
function stepOf(line) {
  const match = /^[^\s:]+\.js:([0-9]+)(?: |$)/.exec(line);
  return match ? Number(match[1]) : null;
}

// The state a step line shows, ranked so that a state only moves on.
const STATES = [
  { rank: 1, text: 'signed in', steps: (step) => step === 20 || step === 21 },
  { rank: 2, text: 'board open', steps: (step) => step >= 103 && step <= 110 },
  { rank: 3, text: 'save clicked', steps: (step) => step === 111 || step === 112 },
];

function stateOfStep(step) {
  if (step === null) return null;
  return STATES.find((state) => state.steps(step)) || null;
}

// The word for a page's outcome on its last state line.
function outcomeState(outcome) {
  switch (outcome) {
    case 'SENT': return 'sent (confirmed)';
    case 'UNKNOWN': return 'OUTCOME UNKNOWN';
    case 'GENERATOR FAILED': return 'NOT SENT (the generator failed)';
    default: return 'NOT SENT';
  }
}

class Screen {
  // say(line): writes one line; tell(line): writes a line that a person
  // must see even when the screen is not shown (send-page --json), say
  // unless given; echo(stream, text): shows the programs' own output
  // (--verbose), on the stream it came on unless given; now(): the time;
  // pagers: all pagers of the command (for the width of the pager column);
  // verbose: echo the programs' output; several: a call-out (its echoed
  // lines carry their pager).
  constructor({ say, tell, echo, now, pagers, labels = [], verbose = false, several = false }) {
    this.say = say;
    this.tell = tell || say;
    this.echo = echo || ((stream, text) => {
      try {
        stream.write(text);
      } catch { /* a console that is gone */ }
    });
    this.now = now;
    this.start = now().getTime();
    this.width = Math.max(0, ...pagers.concat(labels).map((pager) => String(pager).length));
    this.verbose = verbose;
    this.several = several;
    this.ranks = new Map();
  }

  seconds() {
    return Math.max(0, Math.floor((this.now().getTime() - this.start) / 1000));
  }

  line(pager, text) {
    this.say(`${String(this.seconds()).padStart(5)} s  ${String(pager).padEnd(this.width)}  ${text}`);
  }

  // A line of the command's own, not of one pager.
  notice(text) {
    this.say(`${String(this.seconds()).padStart(5)} s  ${text}`);
  }

  // A line of the command's own that a person must see (the portal lock's).
  tellNotice(text) {
    this.tell(`${String(this.seconds()).padStart(5)} s  ${text}`);
  }

  // A new attempt: the state starts again from the beginning.
  started(pager, text = 'started') {
    this.ranks.set(pager, 0);
    this.line(pager, text);
  }

  // A step line of the script: a line when the page's state moves on.
  step(pager, line) {
    const state = stateOfStep(stepOf(line));
    if (!state || state.rank <= (this.ranks.get(pager) || 0)) return;
    this.ranks.set(pager, state.rank);
    this.line(pager, state.text);
  }

  // A board step of a pager in a session: a line when its state moves on
  // (its sign-in is the session's, shown on the session's line).
  board(pager, step) {
    const state = stateOfStep(step);
    if (!state || state.rank < 2 || state.rank <= (this.ranks.get(pager) || 0)) return;
    this.ranks.set(pager, state.rank);
    this.line(pager, state.text);
  }

  // The pager's outcome, from its record. The record can be read before the
  // script's console lines that led to it have come through the pipe: a
  // click on save that the record holds is shown first (and the board it
  // was on), so that the screen says what the record says, in its order.
  ended(pager, outcome, clicked = false) {
    if (clicked && (this.ranks.get(pager) || 0) < 3) {
      for (const state of STATES.filter((s) => s.rank >= 2 && s.rank > (this.ranks.get(pager) || 0))) this.line(pager, state.text);
    }
    this.ranks.set(pager, 99);
    this.line(pager, outcomeState(outcome));
  }


  // A sink for one program's output: whole lines go to step(), and with
  // --verbose everything is shown as well.
  output(pager, { steps }) {
    return wholeLines((chunk, stream, lines) => {
      if (this.verbose) {
        if (!this.several) this.echo(stream, chunk);
        else for (const line of lines) this.echo(stream, `[${pager}] ${line.replace(/\r$/, '')}\r\n`);
      }
      if (steps) for (const line of lines) this.step(pager, line.replace(/\r$/, ''));
    });
  }

  // A sink for a list script's output: whole lines go to the session's
  // watcher (session.js), and with --verbose everything is shown as well,
  // each line headed by the session's name.
  listOutput(label, watcher) {
    return wholeLines((chunk, stream, lines) => {
      for (const line of lines) {
        if (this.verbose) this.echo(stream, `[${label}] ${line.replace(/\r$/, '')}\r\n`);
        watcher.line(line.replace(/\r$/, ''));
      }
    });
  }
}

module.exports = { Screen, stepOf, stateOfStep, outcomeState };
