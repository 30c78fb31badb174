'use strict';
// send-page's exit codes, for every command: the one table that the code uses and the reference documents.
const EXIT_CODES = [
  { code: 0, name: 'SENT', meaning: 'Sent: the portal confirmed the page (a call-out: every pager\'s); also --check passed, --probe passed (PROBE PASSED), --history printed, the password stored or removed.' },
  { code: 1, name: 'NOT_SENT', meaning: 'Not sent: nothing went out, safe to send again (--retries does): the script stopped before the click on save, or the portal\'s own answer refused the save (HTTP 400 to 499, its sign-in page, a dismissed confirm), or the page never ran (no password, no node_modules); a call-out: a pager not sent, a generator failure included, and none unknown; --history: pages.log could not be read.' },
  { code: 2, name: 'GENERATOR_FAILED', meaning: 'A single page\'s script was not written (the generator failed, or no run folder could be made), so nothing was sent: safe to send again (--retries does).' },
  { code: 3, name: 'UNKNOWN', meaning: 'Outcome unknown: save was clicked and no answer said the page was done (none came, the portal answered HTTP 500 or more, or the script ended first), or the results record is damaged, so the page may have gone out (a call-out: any pager unknown); check the portal\'s record of sent pages before paging again; never sent again by --retries.' },
  { code: 4, name: 'USAGE', meaning: 'Nothing ran: the command as typed is refused, its usage shown (bad arguments, a pager the generator would refuse among them: 0, too large, more than 50; --set-password: nothing was stored), or this desk\'s groups.txt cannot serve the group (an unknown group, a groups.txt that cannot be used: call the admin and page another way).' },
  { code: 5, name: 'CHECK_FAILED', meaning: 'The self-check found a fault, Node.js is not on the PATH, or the credential store failed (--set-password, --forget-password).' },
  { code: 6, name: 'PROBE_FAILED', meaning: 'The portal probe (--probe) failed (PROBE FAILED): it could not sign in, pass the portal\'s screens, open the paging board or find its fields ready for input, or could not run at all (the lock, the generator, the desk); it typed and saved nothing.' },
];
const EXIT = Object.fromEntries(EXIT_CODES.map((e) => [e.name, e.code]));
module.exports = { EXIT_CODES, EXIT };
