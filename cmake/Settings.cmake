# Deployment settings of the generated script. They are written into the
# script's string literals and header comment, so a value that could break
# the script's syntax is refused here, at configure time.

set(KAV_PORTAL_ADDRESS "https://kaviims.example.org" CACHE STRING
    "Scheme and host of the paging portal, without a trailing slash")
set(KAV_PORTAL_HOST "" CACHE STRING
    "Portal host name shown in the script's log texts (empty: the host of KAV_PORTAL_ADDRESS)")
set(KAV_LOGIN_NAME "member@example.org" CACHE STRING
    "Member login name typed into the portal's sign-in page")
set(KAV_PASSWORD_VARIABLE "KAVIIMS_PASSWORD" CACHE STRING
    "Environment variable from which the script reads the member password when it runs")
set(KAV_REFERENCE_ADDRESS "https://pptr.dev/guides/getting-started" CACHE STRING
    "Address of an article on the browser-automation library, named in the script's header")
set(KAV_SYSLOG_SERVER "" CACHE STRING
    "The desk's syslog server, written into the bundle's SETTINGS.txt (empty: none; send-page then uses the one its command names)")

function(kav_check_text name)
    set(value "${${name}}")
    string(FIND "${value}" "\"" quote)
    string(FIND "${value}" "\\" backslash)
    if(NOT quote EQUAL -1 OR NOT backslash EQUAL -1)
        message(FATAL_ERROR "${name} must not hold a double quote or a backslash: \"${value}\" would break the generated script")
    endif()
    foreach(code RANGE 1 31)
        string(ASCII ${code} character)
        string(FIND "${value}" "${character}" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "${name} must not hold a control character: it would break the generated script")
        endif()
    endforeach()
    string(ASCII 127 character)
    string(FIND "${value}" "${character}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${name} must not hold a control character: it would break the generated script")
    endif()
    string(FIND "${value}" "*/" commentEnd)
    if(NOT commentEnd EQUAL -1)
        message(FATAL_ERROR "${name} must not hold */: it would end the script's header comment")
    endif()
    string(FIND "${value}" "@@" marker)
    if(NOT marker EQUAL -1)
        message(FATAL_ERROR "${name} must not hold @@")
    endif()
endfunction()

if(NOT KAV_PORTAL_ADDRESS MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/:@]+)")
    message(FATAL_ERROR "KAV_PORTAL_ADDRESS must be a scheme and a host, such as https://kaviims.example.org (got \"${KAV_PORTAL_ADDRESS}\")")
endif()
set(kav_address_host "${CMAKE_MATCH_1}")
if(KAV_PORTAL_ADDRESS MATCHES "/$")
    message(FATAL_ERROR "KAV_PORTAL_ADDRESS must not end with a slash: the script appends its own paths (got \"${KAV_PORTAL_ADDRESS}\")")
endif()
if(KAV_PORTAL_HOST STREQUAL "")
    set(KAV_PORTAL_HOST "${kav_address_host}")
endif()
if(NOT KAV_PASSWORD_VARIABLE MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "KAV_PASSWORD_VARIABLE must be letters, digits and underscores only (got \"${KAV_PASSWORD_VARIABLE}\")")
endif()
if(KAV_LOGIN_NAME STREQUAL "")
    message(FATAL_ERROR "KAV_LOGIN_NAME must not be empty")
endif()
# The desk reads it from SETTINGS.txt and hands it to the generator as a word
# of its command line: a host name or an IPv4 address, as send-page takes one.
if(NOT KAV_SYSLOG_SERVER STREQUAL "" AND NOT KAV_SYSLOG_SERVER MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
    message(FATAL_ERROR "KAV_SYSLOG_SERVER must be a host name or an IPv4 address (got \"${KAV_SYSLOG_SERVER}\")")
endif()
foreach(setting KAV_PORTAL_ADDRESS KAV_PORTAL_HOST KAV_LOGIN_NAME KAV_PASSWORD_VARIABLE KAV_REFERENCE_ADDRESS)
    kav_check_text(${setting})
endforeach()

message(STATUS "Portal address: ${KAV_PORTAL_ADDRESS} (host ${KAV_PORTAL_HOST}), login ${KAV_LOGIN_NAME}, password from $${KAV_PASSWORD_VARIABLE}")

# The settings in force, for make run, make rehearse and make dist to show.
file(WRITE ${CMAKE_BINARY_DIR}/deployment-settings.txt
"Deployment settings in force:
  portal address:    ${KAV_PORTAL_ADDRESS} (host ${KAV_PORTAL_HOST})
  login name:        ${KAV_LOGIN_NAME}
  password variable: ${KAV_PASSWORD_VARIABLE}
  syslog server:     ${KAV_SYSLOG_SERVER}
")
