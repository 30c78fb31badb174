# The limits and rules that the generator (C++) and the desk's send-page
# (Node.js) share, in one place: CMake writes them into
# generator/kav_limits.h.in (for the program) and desk/limits.js.in (for the
# desk, shipped in the release zip) at configure time.

# A pager number is from 1 to the largest; a list holds at most so many.
set(KAV_LARGEST_PAGER 2147483647)
set(KAV_MAX_PAGERS 50)
# The list script's watchdog: its bound for the first pager, for each pager
# after it and for each sign-in again (at most so many); the desk adds the
# browser's time to end.
set(KAV_LIST_BOUND_FIRST_SEC 165)
set(KAV_LIST_BOUND_EACH_SEC 60)
set(KAV_LIST_BOUND_SIGNIN_SEC 120)
set(KAV_LIST_SIGNINS_AGAIN 2)
set(KAV_LIST_BROWSER_END_SEC 35)
# The browsers the generator looks for, in its order.
set(KAV_BROWSER_PATHS
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"
    "C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe"
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe")

# The browser paths as C++ string literals (the path, and the path as the
# script's own literal holds it, every backslash doubled) and as a
# JavaScript array.
set(KAV_BROWSER_ROWS "")
set(KAV_BROWSER_JS "")
foreach(browser ${KAV_BROWSER_PATHS})
    string(REPLACE "\\" "\\\\" plain "${browser}")
    string(REPLACE "\\" "\\\\\\\\" inserted "${browser}")
    string(APPEND KAV_BROWSER_ROWS "    {\"${plain}\",\n     \"${inserted}\"},\n")
    string(APPEND KAV_BROWSER_JS "    '${plain}',\n")
endforeach()
list(LENGTH KAV_BROWSER_PATHS KAV_BROWSER_COUNT)

# limits.js for the desk, beside its modules in the release zip; the desk's
# tests load this file.
set(KAV_DESK_LIMITS ${CMAKE_BINARY_DIR}/desk/limits.js)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../desk/limits.js.in ${KAV_DESK_LIMITS} @ONLY NEWLINE_STYLE UNIX)
