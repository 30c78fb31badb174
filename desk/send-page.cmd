@echo off
rem send-page PAGER "MESSAGE" [SYSLOG-SERVER]   send a page and say how it went
rem send-page --retries N PAGER "MESSAGE" [SYSLOG-SERVER]
rem send-page [--sessions N] PAGER,PAGER,... "MESSAGE" [SYSLOG-SERVER]   a call-out,
rem                         in one portal session (--sessions N: N side by side)
rem send-page [--sessions N] --group NAME "MESSAGE" [SYSLOG-SERVER]     a group of groups.txt
rem (--parallel N is still taken, and ignored with a warning line.)
rem send-page --history [N]                    the last N attempts
rem send-page --check [SYSLOG-SERVER]           check this desk before a shift
rem send-page --probe [SYSLOG-SERVER]           sign in and open the paging board,
rem                                             typing and saving nothing
rem send-page --json ...                       one JSON document in place of the screen,
rem                                             for a page, a call-out, --check or --probe
rem                                             (--json before the other arguments)
rem send-page --set-password                   keep the portal's password in the
rem                                             Windows credential store
rem send-page --forget-password                remove it from there
rem
rem Everything is done by send-page.js in program\ beside this file; this file
rem only hands it the arguments as typed. Its exit code and last line are the outcome
rem (the exit codes: REFERENCE.md). Two send-page commands of one portal
rem account (from any folder) never sign in at once: the second hands its
rem pages to the first one's session, or waits for it, and says so. A send-page that is ended ends its script with
rem it; the next send-page writes what its run's record says into pages.log,
rem marked recovered (see OPERATING.md).
setlocal DisableDelayedExpansion
rem Not "call": some cmd versions turn every non-zero exit code of a called
rem program into 1, and 3 (unknown) must not become 1 (not sent).
node "%~dp0program\send-page.js" %*
if errorlevel 9009 if not errorlevel 9010 (
  echo PAGE NOT SENT: Node.js was not found ^(node is not on the PATH^); see OPERATING.md
  exit /b 5
)
exit /b %ERRORLEVEL%
