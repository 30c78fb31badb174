#!/usr/bin/env python3
"""Runs a program with standard output on a non-blocking pipe that is full
when the program starts, as some parents hand one down (Node, CI runners).
The pipe is drained only after a pause, so the program's first writes meet a
full pipe (EAGAIN).

Usage: full_pipe.py OUTPUT PROGRAM ARGS...
What the program wrote goes to the file OUTPUT; its standard error is this
script's; the exit code is the program's."""
import fcntl
import os
import subprocess
import sys
import time

F_SETPIPE_SZ = 1031


def main():
    output, argv = sys.argv[1], sys.argv[2:]
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    flags = fcntl.fcntl(write_end, fcntl.F_GETFL)
    fcntl.fcntl(write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    filler = 0
    try:
        while True:
            filler += os.write(write_end, b"\0" * 4096)
    except BlockingIOError:
        pass
    child = subprocess.Popen(argv, stdout=write_end)
    os.close(write_end)
    time.sleep(0.5)
    data = b""
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        data += chunk
    code = child.wait()
    with open(output, "wb") as out:
        out.write(data[filler:])
    sys.exit(code)


main()
