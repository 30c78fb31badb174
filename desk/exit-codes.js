'use strict';
// send-page's exit codes, for every command: the one table that the code uses and the reference documents.
const EXIT_CODES = [
  { code: 0, name: 'SENT', meaning: 'The page went out to every pager named.' },            // also: check passed, probe passed, password stored/removed
  { code: 1, name: 'NOT_SENT', meaning: 'At least one pager was not paged, and no outcome is unknown.' },
  { code: 2, name: 'GENERATOR_FAILED', meaning: 'The generator did not write the script, so nothing was sent.' },
  { code: 3, name: 'UNKNOWN', meaning: 'At least one page may have gone out: its save was clicked and never answered, so check the portal before sending again.' },
  { code: 4, name: 'USAGE', meaning: 'The arguments were refused and nothing was run.' },
  { code: 5, name: 'CHECK_FAILED', meaning: 'The self-check found a fault.' },     // also: the credential store failed (--set-password)
  { code: 6, name: 'PROBE_FAILED', meaning: 'The portal probe could not sign in, reach the paging board or use its fields, and sent nothing.' },     // added by the portal probe (--probe)
];
const EXIT = Object.fromEntries(EXIT_CODES.map((e) => [e.name, e.code]));
module.exports = { EXIT_CODES, EXIT };
