"""Runs a command with the words of $KAV_RUN_ARGS appended.

The Makefile hands over ARGS exactly as typed (make's $(value ARGS), in
single quotes). The text is split into words the way a POSIX shell splits a
command line (blanks separate words; single quotes, double quotes and the
backslash group and escape), but nothing is expanded or run: $20, $HOME,
`...`, ; and & are passed on as they stand.

    KAV_RUN_ARGS='4711 "Bring $20 cash"' python3 run-args.py PROGRAM [WORD...]
"""
import os
import shlex
import sys


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: run-args.py PROGRAM [WORD...] (words to add in $KAV_RUN_ARGS)\n")
        return 2
    text = os.environ.get("KAV_RUN_ARGS", "")
    try:
        words = shlex.split(text, comments=False, posix=True)
    except ValueError as error:
        sys.stderr.write("ARGS cannot be split into words (%s): %s\n" % (error, text))
        return 2
    command = sys.argv[1:] + words
    sys.stdout.flush()
    try:
        os.execvp(command[0], command)
    except OSError as error:
        sys.stderr.write("cannot run %s: %s\n" % (command[0], error))
        return 127


if __name__ == "__main__":
    sys.exit(main())
