@echo off
rem send-page PAGER "MESSAGE" [SYSLOG-SERVER]   send a page and say how it went
rem send-page --retries N PAGER "MESSAGE" [SYSLOG-SERVER]
rem send-page [--sessions N] PAGER,PAGER,... "MESSAGE" [SYSLOG-SERVER]   a call-out,
rem                         in one portal session (--sessions N: N side by side)
rem send-page [--sessions N] --group NAME "MESSAGE" [SYSLOG-SERVER]     a group of groups.txt
rem (--parallel N is still taken, and ignored with a warning line.)
rem send-page --history [N]                    the last N attempts
rem send-page --check [SYSLOG-SERVER]           check this desk before a shift
rem send-page --json ...                       (before the other arguments, with a page,
rem                         a call-out or --check) one JSON document in place of the screen
rem send-page --set-password                   keep the portal's password in the
rem                                             Windows credential store
rem send-page --forget-password                remove it from there
rem
rem Everything is done by send-page.js beside this file; this file only hands
rem it the arguments as typed. Its exit code and last line are the outcome:
rem 0 sent, 1 not sent, 2 the script was not written, 3 outcome unknown,
rem 4 bad arguments, 5 the self-check failed; a call-out: 0 all sent, 1 not
rem all sent, 3 any unknown, 4 bad arguments (see OPERATING.md). Two
rem send-page commands of one portal account (from any folder) never use the
rem portal at once: the second waits for the first and says so. A send-page
rem that is ended ends its script with it; the next send-page writes what its
rem run's record says into pages.log, marked recovered (see OPERATING.md).
setlocal DisableDelayedExpansion
rem Not "call": some cmd versions turn every non-zero exit code of a called
rem program into 1, and 3 (unknown) must not become 1 (not sent).
node "%~dp0send-page.js" %*
if errorlevel 9009 if not errorlevel 9010 (
  echo PAGE NOT SENT: Node.js was not found ^(node is not on the PATH^); see OPERATING.md
  exit /b 5
)
exit /b %ERRORLEVEL%
