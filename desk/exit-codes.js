'use strict';
// send-page's exit codes, for every command: the one table that the code uses and the reference documents.
const EXIT_CODES = [
  { code: 0, name: 'SENT', meaning: 'The page was sent (the portal confirmed the save); for a call-out, every pager was sent; for --check, --probe, --set-password and --forget-password, what was asked was done.' },
  { code: 1, name: 'NOT_SENT', meaning: 'The page was not sent (the save was never clicked); for a call-out, at least one pager was not sent and none is unknown.' },
  { code: 2, name: 'GENERATOR_FAILED', meaning: 'The generator did not write the script, so nothing was sent.' },
  { code: 3, name: 'UNKNOWN', meaning: 'The save was clicked but its outcome is not known: check the portal before sending again.' },
  { code: 4, name: 'USAGE', meaning: 'The command line or a group was refused before anything ran: nothing was sent.' },
  { code: 5, name: 'CHECK_FAILED', meaning: 'The self-check (--check) found a fault, or the credential store failed (--set-password, --forget-password).' },
  { code: 6, name: 'PROBE_FAILED', meaning: 'The portal probe (--probe) found that the portal does not behave as the script expects.' },
];
const EXIT = Object.fromEntries(EXIT_CODES.map((e) => [e.name, e.code]));
module.exports = { EXIT_CODES, EXIT };
