'use strict';
// send-page --json: for monitoring tools and scripts, one JSON document on
// standard output when the command ends, in place of the screen. Its shape
// is docs/send-page-report.schema.json's; its "version" changes when a field
// changes meaning or goes, not when one is added.
//
// With --json the screen's lines are dropped (they are meant for a person
// and may change); the lines that a person must still see (the portal
// lock's waiting lines, the lines recovered for pages.log, warnings) go to
// standard error and into the document's "warnings" (output.js decides
// which is which). The exit code is the one without --json. Output that cannot be written is dropped as the
// screen's is: a caller that stops reading never ends a page.
//
// Every command hands its part to Reporter.end(code, part): part.command
// ("page", "call-out", "check", "probe", ...), part.request, and the
// command's own fields (a page's "pagers" and "summary", the self-check's
// "check", the probe's "probe"). What
// goes into the document is text the screen would show (made printable),
// never the environment or the arguments as typed: the password is in
// neither.
const { EXIT_CODES } = require('./exit-codes');
const { sanitize, typedAsBlanks } = require('./common');

const VERSION = 1;
const ISO_UTC = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,9})?Z$/;

// A time of the record (the script writes them in UTC, ISO 8601), or null.
function isoOrNull(time) {
  return typeof time === 'string' && ISO_UTC.test(time) ? time : null;
}

function exitName(code) {
  const entry = EXIT_CODES.find((e) => e.code === code);
  return entry ? entry.name : null;
}

// A pager's outcome in the three words a caller acts on: the generator's
// failure is a page not sent (its code, 2, says why).
function outcomeWord(outcome) {
  if (outcome === 'SENT' || outcome === 'UNKNOWN') return outcome;
  return 'NOT SENT';
}

// One pager's result (attempt.js) as the document has it.
function pagerEntry(result) {
  const step = /^[0-9]+$/.test(String(result.step)) ? Number(result.step) : null;
  return {
    pager: String(result.pager),
    outcome: outcomeWord(result.outcome),
    code: result.code,
    reason: sanitize(result.reason || ''),
    step,
    started: isoOrNull(result.started),
    saveClicked: isoOrNull(result.saveClicked),
    decided: isoOrNull(result.decided),
    folder: result.folder || null,
    safeToRetry: Boolean(result.retry),
  };
}

// The request of a page or a call-out (arguments.js's parsePageArguments),
// with the pagers of its group once the group was read.
function pageRequest(request, run = {}) {
  return {
    pagers: (run.pagers || request.pagers || []).map(String),
    message: request.message,
    syslogServer: request.syslogServer || null,
    sessions: request.sessions,
    retries: request.retries,
    group: request.group || null,
    callout: run.name && run.name !== '-' ? run.name : null,
    // Its line breaks and tabs are typed as blanks.
    typedAsBlanks: typedAsBlanks(request.message),
  };
}

// The part of a page or a call-out: run is callout.run()'s answer.
function pagePart(request, run, lines) {
  const pagers = (run.results || []).map(pagerEntry);
  const count = (outcome) => pagers.filter((p) => p.outcome === outcome).length;
  return {
    command: request.several ? 'call-out' : 'page',
    request: pageRequest(request, run),
    pagers,
    summary: {
      pagers: pagers.length, sent: count('SENT'), notSent: count('NOT SENT'), unknown: count('UNKNOWN'),
      line: lines.summary,
    },
  };
}

// The self-check's part: check.js's answer.
function checkPart(request, checked) {
  return {
    command: 'check',
    request: { syslogServer: request.syslogServer || null },
    check: {
      // A FAIL item failed; a WARN one never does.
      items: checked.items.map((item) => ({ status: item.status, text: sanitize(item.text), failed: item.status === 'FAIL' })),
      result: checked.failed ? 'FAILED' : 'PASSED',
      failed: checked.failed,
      line: checked.line,
    },
  };
}

// The probe's part: probe.js's answer. Its texts are the screen's, made
// printable once more here (the script's lines come from the portal's pages).
function probePart(request, probed) {
  const text = (value) => (value === null || value === undefined ? null : sanitize(value));
  return {
    command: 'probe',
    request: { syslogServer: request.syslogServer || null },
    probe: {
      steps: probed.steps.map((entry) => ({ step: sanitize(entry.step), status: entry.status, text: sanitize(entry.text) })),
      result: probed.code === 0 ? 'PASSED' : 'FAILED',
      failedStep: text(probed.failedStep),
      reason: sanitize(probed.reason || ''),
      folder: probed.folder || null,
      line: sanitize(probed.line),
    },
  };
}

// The document of one command: its output (output.js) says whether it was
// asked for, holds the warnings told and writes it; now() is the clock.
class Reporter {
  constructor(output, now) {
    this.output = output;
    this.json = output.json;
    this.now = now;
    // The clock is read only for the document (a test's clock may tick).
    this.started = this.json ? now() : null;
    this.ended = false;
  }

  // The command's end: writes the document with --json; returns the code.
  end(code, part = {}) {
    if (!this.json || this.ended) return code;
    this.ended = true;
    const document = Object.assign({
      version: VERSION,
      command: null,
      request: null,
    }, part, {
      error: part.error === undefined ? null : sanitize(part.error),
      warnings: this.output.warnings,
      started: this.started.toISOString(),
      ended: this.now().toISOString(),
      exitCode: code,
      exitName: exitName(code),
    });
    // JSON.stringify writes lone surrogates as \u escapes: the text stays
    // valid UTF-8 whatever the arguments held.
    this.output.out(`${JSON.stringify(document, null, 2)}\n`);
    return code;
  }
}

module.exports = { VERSION, Reporter, pagerEntry, pageRequest, pagePart, checkPart, probePart, outcomeWord, isoOrNull, exitName };
