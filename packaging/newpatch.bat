@echo off
rem The update script of a launcher self-update: vantor-mirror build ships it (--script) beside
rem the new launcher (--patcher). The running launcher has checked the signatures of both,
rem starts this script in the client folder, waits for it to end and then goes on with its
rem patch run.
rem
rem The script moves the new launcher (newpatch.exe) into place as vantor-patcher.exe and
rem starts it without waiting for it: the new launcher waits until the old one's run is over
rem (VantorZerith.run.lock), and the old run waits for this script, so a wait here would hold
rem both.
rem
rem Windows keeps a running program's file from being overwritten or deleted but lets it be
rem renamed: the old launcher, still running, is moved aside to vantor-patcher.old.exe, which
rem the next update removes. A virus scanner may hold a new file for a moment, so the moves are
rem tried again, once a second, for up to 30 seconds; then the old launcher is put back.
setlocal
cd /d "%~dp0"
set launcher=vantor-patcher.exe
set aside=vantor-patcher.old.exe
set tries=0
if not exist newpatch.exe goto missing
if exist %aside% del /f /q %aside% >nul 2>&1

:replace
if exist %launcher% move /y %launcher% %aside% >nul 2>&1
if not exist %launcher% move /y newpatch.exe %launcher% >nul 2>&1
if exist %launcher% if not exist newpatch.exe goto started
set /a tries+=1
if %tries% geq 30 goto failed
rem A second's pause: ping waits that long between its two echoes (timeout.exe needs a console).
ping -n 2 127.0.0.1 >nul 2>&1
goto replace

:started
start "" %launcher%
exit /b 0

:failed
if not exist %launcher% if exist %aside% move /y %aside% %launcher% >nul 2>&1
echo newpatch.exe could not replace %launcher%; the old launcher stays. 1>&2
exit /b 1

:missing
echo newpatch.exe is missing: nothing to install. 1>&2
exit /b 1
