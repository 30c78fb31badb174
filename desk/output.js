'use strict';
// Where a command's output goes. send-page's main() makes one output for
// the command and hands it to each part that writes; this file alone
// decides what --json silences.
//
//   say(line)           a line of the screen: dropped with --json (the
//                       screen is meant for a person and may change)
//   tell(line)          a line a person must see all the same (the portal
//                       lock's waiting lines, the lines recovered for
//                       pages.log, warnings): on the screen, or with --json
//                       on standard error and into the document's warnings
//   echo(stream, text)  a program's own output with --verbose, on the
//                       stream it came on (standard error with --json,
//                       where standard output is the document's)
//   out(text), err(text) standard output and error as such
//   warnings            the lines told with --json, made printable, for
//                       the document (json-report.js)
//
// Its output goes to a console or a pipe that may go away while a page
// runs (a monitoring tool that timed out, "| more" quit early): what cannot
// be written is dropped, and the page, its record and pages.log go on.
const { sanitize } = require('./common');

// A write to a stream that may be closed: dropped when it cannot be made.
function writeQuietly(stream, text) {
  try {
    if (!stream.destroyed) stream.write(text);
  } catch { /* a console or a pipe that is gone */ }
}

// The console's own writers, each replaced by the one given (a test's).
function consoleWriters(given = {}) {
  return {
    say: given.say || ((line) => writeQuietly(process.stdout, `${line}\r\n`)),
    out: given.out || ((text) => writeQuietly(process.stdout, text)),
    err: given.err || ((text) => writeQuietly(process.stderr, text)),
  };
}

// The output of one command, with --json (json true) or without, on the
// writers of consoleWriters().
function createOutput(writers, json) {
  const { say, out, err } = writers;
  const warnings = [];
  if (!json) {
    return Object.freeze({ json: false, warnings, say, tell: say, out, err, echo: writeQuietly });
  }
  return Object.freeze({
    json: true,
    warnings,
    say: () => {},
    tell: (line) => {
      warnings.push(sanitize(line));
      err(`${line}\r\n`);
    },
    out,
    err,
    echo: (stream, text) => err(text),
  });
}

module.exports = { writeQuietly, consoleWriters, createOutput };
