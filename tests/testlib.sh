# Shared by the shell tests: a counter of checks and a few byte-level checks.
passed=0
failed=0

check() {  # check NAME COMMAND...: counts COMMAND's success
    _name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $_name" >&2
    fi
}

crlf_only() {  # every line of FILE ends with CR LF, the last one too
    [ -s "$1" ] &&
        [ "$(tr -d '\r' <"$1" | wc -l)" -eq "$(grep -c "$(printf '\r')\$" "$1")" ] &&
        [ "$(grep -c "$(printf '\r\r')" "$1")" -eq 0 ] &&
        [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}

line_of() {  # line_of FILE N: line N without its CR
    sed -n "$2p" "$1" | tr -d '\r'
}

same_bytes() {  # same_bytes FILE TEXT: FILE holds exactly TEXT (printf format)
    # shellcheck disable=SC2059
    printf "$2" | cmp -s - "$1"
}

wait_for_file() {  # wait_for_file FILE SECONDS
    _i=0
    while [ ! -e "$1" ] && [ "$_i" -lt $(($2 * 10)) ]; do
        sleep 0.1
        _i=$((_i + 1))
    done
    [ -e "$1" ]
}

summary() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
