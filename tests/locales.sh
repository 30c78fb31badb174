#!/bin/sh
# Compiles the locales that program_test.sh runs the program under into
# FOLDER, each once: runs side by side (the plain and the sanitizer build's
# tests, make test's own early run) take turns under a lock, and a locale
# already there is kept. What another glibc's localedef compiled is thrown
# away; a locale is moved into place only once it is whole.
#   locales.sh FOLDER
set -u
[ $# -eq 1 ] || { echo "usage: locales.sh FOLDER" >&2; exit 2; }
locales=$1
mkdir -p "$locales" || exit 1
(
    flock 9 || exit 1
    made_by=$(localedef --version | head -n 1)
    if [ "$(cat "$locales/.made-by" 2>/dev/null)" != "$made_by" ]; then
        find "$locales" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} +
        printf '%s\n' "$made_by" >"$locales/.made-by"
    fi
    for l in de_DE.UTF-8 ja_JP.UTF-8 ko_KR.UTF-8 ja_JP.EUC-JP fi_FI.UTF-8 ko_KR.EUC-KR \
             fr_FR.ISO-8859-1 fr_FR.UTF-8 en_US.UTF-8; do
        [ -d "$locales/$l" ] && continue
        rm -rf "$locales/$l.part"
        # localedef warns (exit status 1) about some of these and still
        # writes them whole.
        localedef -i "${l%%.*}" -f "${l#*.}" "$locales/$l.part" 2>/dev/null
        if [ -d "$locales/$l.part" ]; then
            mv "$locales/$l.part" "$locales/$l"
        else
            echo "locales.sh: localedef could not compile $l" >&2
        fi
    done
) 9>"$locales/.lock"
