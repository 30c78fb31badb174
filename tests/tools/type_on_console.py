#!/usr/bin/env python3
"""Runs a program on a terminal of its own (a pseudo-terminal, which Wine
takes for a console) and types answers at its prompts, as a person would:
each answer and an Enter once the next prompt has appeared.

Usage: type_on_console.py OUTPUT PROMPTS ANSWERS PROGRAM ARGS...
PROMPTS is a regular expression that a prompt matches; ANSWERS the answers
separated by NUL-free "|" (an empty answer is just Enter). Everything the
terminal showed goes to the file OUTPUT. Prints one line: exit=N typed=K.
The program is stopped after 120 seconds."""
import os
import pty
import re
import select
import signal
import sys
import time


def main():
    output, prompts, answers, argv = sys.argv[1], re.compile(sys.argv[2].encode()), sys.argv[3].split('|'), sys.argv[4:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    shown = b''
    typed = 0
    end = time.time() + 120
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            shown += data
        if typed < len(answers) and len(prompts.findall(shown)) > typed:
            time.sleep(0.3)
            os.write(fd, answers[typed].encode('utf-8') + b'\r')
            typed += 1
    else:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    with open(output, 'wb') as f:
        f.write(shown)
    print('exit=%d typed=%d' % (os.waitstatus_to_exitcode(status), typed))


main()
