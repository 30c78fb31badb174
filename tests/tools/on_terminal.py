#!/usr/bin/env python3
"""Runs a program on a terminal of its own, as a job of a shell with job
control: in the terminal's foreground process group, or in a background
group. The terminal has "stty tostop" set, so that a background job that
writes to it is stopped by the kernel (SIGTTOU).

Usage: on_terminal.py foreground|background OUTPUT PROGRAM ARGS...
The program's standard output goes to the file OUTPUT (not to the terminal),
its standard error to this script's. Prints one line:
    exit=N stopped=0|1 bell=0|1
stopped: the kernel stopped the program (it is then killed); bell: a BEL
byte reached the terminal."""
import os
import pty
import select
import signal
import sys
import termios
import time


def main():
    mode, output, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
    master, slave = pty.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[3] |= termios.TOSTOP
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    slave_name = os.ttyname(slave)

    # The session leader stands in for the shell: it owns the terminal, and
    # the program is its job.
    leader = os.fork()
    if leader == 0:
        os.close(master)
        os.setsid()
        fd = os.open(slave_name, os.O_RDWR)  # becomes the controlling terminal
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # the shell may set the foreground
        job = os.fork()
        if job == 0:
            os.setpgid(0, 0)
            if mode == "foreground":
                os.tcsetpgrp(fd, os.getpgrp())
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            out = os.open(output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(out, 1)
            os.close(out)
            os.dup2(fd, 0)
            os.execv(argv[0], argv)
        try:
            os.setpgid(job, job)  # as a shell does; the job may have done it first
        except PermissionError:
            pass  # the job has done it and gone on to run the program
        deadline = time.time() + 20
        stopped = 0
        code = -1
        while True:
            pid, status = os.waitpid(job, os.WUNTRACED | os.WNOHANG)
            if pid == job:
                if os.WIFSTOPPED(status):
                    stopped = 1
                    os.kill(job, signal.SIGKILL)
                    os.waitpid(job, 0)
                    code = -1
                else:
                    code = os.waitstatus_to_exitcode(status)
                break
            if time.time() > deadline:
                os.kill(job, signal.SIGKILL)
                os.waitpid(job, 0)
                break
            time.sleep(0.01)
        # The terminal's output ends with a marker, so that the reader knows
        # it has seen everything.
        os.write(fd, b"\x01END\x01")
        # Exit codes of the program are below 128 here (0 or 1).
        os._exit(stopped * 128 + max(code, 0))
    os.close(slave)
    seen = b""
    while b"\x01END\x01" not in seen:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(leader, 0)
    result = os.waitstatus_to_exitcode(status)
    print("exit=%d stopped=%d bell=%d" % (result % 128, result // 128, 1 if b"\x07" in seen else 0))


main()
