@echo off
rem drill FAULT [PAGER] ["MESSAGE"]   a page of the desk kit in kit\ to the
rem stand-in portal on this machine, with the fault chosen, and what the desk
rem card says about its outcome. Nobody is paged. FAULT is one of: healthy,
rem portal-down, password-refused, save-unanswered, session-ends, slow-board.
rem drill --history [N]   the drill's last N attempts (kit\pages.log).
rem Everything is done by drill.js in program\ beside this file; its exit
rem code is send-page's.
setlocal DisableDelayedExpansion
node "%~dp0program\drill.js" %*
if errorlevel 9009 if not errorlevel 9010 (
  echo DRILL  Node.js was not found ^(node is not on the PATH^); see kit\OPERATING.md
  exit /b 5
)
exit /b %ERRORLEVEL%
