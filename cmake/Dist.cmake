# The release zip for a Windows desk, made by the dist and dist-offline
# targets: <NAME>.zip holding the folder <NAME>/. At its top only what a
# person opens or edits: send-page.cmd (the desk's command), SETTINGS.txt
# (the deployment settings, the desk's syslog server, the version and the
# source commit), a commented groups.txt, two Task Scheduler samples (a page,
# and the portal probe every morning), the desk card (a text file to print),
# the admin guide, the reference and SHA256SUMS.txt (sha256sum format, one
# line a file, paths below the top with "/"). Everything else is in
# program/: the generator, send-page.js and its modules (limits.js among them
# as this build wrote it), send-page-password.exe (which keeps the password
# in the credential store) and the npm package files, so that npm ci run
# there installs the browser-automation library into program/node_modules.
# With OFFLINE=ON the zip also holds program/node_modules, installed here
# from the lockfile, so that a desk without the npm registry installs by
# unzipping; its name ends in -offline. What the desk writes (runs/,
# pages.log, its lock and guard files) is made at the top, the modules'
# parent folder.
# Earlier zips of this program for the same portal host and of the same kind
# are removed from OUTPUT_DIR; other files there (other hosts' zips) stay.
# Called as: cmake -DPROGRAM=… -DPROGRAM_NAME=… -DVERSION=… -DSOURCE=…
#   -DOUTPUT_DIR=… -DPORTAL_ADDRESS=… -DPORTAL_HOST=… -DLOGIN_NAME=…
#   -DPASSWORD_VARIABLE=… -DPASSWORD_PROGRAM=… -DDESK_LIMITS=… [-DSYSLOG_SERVER=…] [-DOFFLINE=ON -DWORK_DIR=…] -P Dist.cmake
include(${CMAKE_CURRENT_LIST_DIR}/DistCommon.cmake)
dist_require(Dist.cmake PROGRAM PASSWORD_PROGRAM PROGRAM_NAME VERSION SOURCE OUTPUT_DIR PORTAL_ADDRESS PORTAL_HOST LOGIN_NAME PASSWORD_VARIABLE DESK_LIMITS)

# The zip's name carries the portal's host, so that a rehearsal bundle and a
# production bundle cannot be taken for each other.
if(NOT PORTAL_ADDRESS MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/:@]+)")
    message(FATAL_ERROR "Dist.cmake: no host in ${PORTAL_ADDRESS}")
endif()
string(REGEX REPLACE "[^A-Za-z0-9.-]" "_" host "${CMAKE_MATCH_1}")
set(kind "")
if(OFFLINE)
    set(kind "-offline")
endif()
set(NAME ${PROGRAM_NAME}-${VERSION}-${host}-win64${kind})

set(stage ${OUTPUT_DIR}/${NAME})
file(REMOVE_RECURSE ${stage})
# Only this host's earlier zips of this kind go: the rehearsal bundle and the
# production bundle are kept side by side. The glob's * would also take a
# host that ends in this one (x-kaviims.example.net), so each name is matched
# again with the version as the only part that may vary.
file(GLOB old_zips LIST_DIRECTORIES false RELATIVE ${OUTPUT_DIR}
    "${OUTPUT_DIR}/${PROGRAM_NAME}-*-${host}-win64${kind}.zip")
# The host and the program's name hold no regular expression's characters but
# the dot (the host was made of letters, digits, ".", "-" and "_" above).
string(REPLACE "." "\\." host_pattern "${host}")
string(REPLACE "." "\\." program_pattern "${PROGRAM_NAME}")
foreach(old_zip ${old_zips})
    if(old_zip MATCHES "^${program_pattern}-[0-9][0-9.]*-${host_pattern}-win64${kind}\\.zip$")
        file(REMOVE ${OUTPUT_DIR}/${old_zip})
    endif()
endforeach()
file(MAKE_DIRECTORY ${stage})

# The source commit, and whether the tree had changes beside it.
set(commit "unknown (not built from a git checkout)")
find_program(GIT git)
if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse HEAD
        OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_result ERROR_QUIET)
    if(git_result EQUAL 0)
        set(commit ${head})
        execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
            OUTPUT_VARIABLE changes ERROR_QUIET)
        if(NOT changes STREQUAL "")
            string(APPEND commit " (with changes not committed)")
        endif()
    endif()
endif()
string(TIMESTAMP built "%Y-%m-%d %H:%M:%S UTC" UTC)
# The desk's syslog server: send-page uses it for every command that names
# none. Empty unless the bundle is made with one.
set(syslog_line "Syslog server:")
if(NOT "${SYSLOG_SERVER}" STREQUAL "")
    set(syslog_line "Syslog server: ${SYSLOG_SERVER}")
endif()
set(settings_text
"${PROGRAM_NAME} ${VERSION}, the settings it was built with.
send-page.js reads the portal address, the password variable and the syslog server from here.

Portal address: ${PORTAL_ADDRESS}
Portal host: ${PORTAL_HOST}
Login name: ${LOGIN_NAME}
Password variable: ${PASSWORD_VARIABLE}
${syslog_line}
Version: ${VERSION}
Source commit: ${commit}
Built: ${built}
")
string(REPLACE "\n" "\r\n" settings_text "${settings_text}")
file(WRITE ${stage}/SETTINGS.txt "${settings_text}")

# The Task Scheduler sample names the folder the guide unpacks the zip to.
set(BUNDLE_FOLDER "C:\\Paging\\${NAME}")
configure_file(${SOURCE}/desk/send-page-task.xml.in ${stage}/send-page-task.xml @ONLY NEWLINE_STYLE CRLF)
configure_file(${SOURCE}/desk/send-page-probe-task.xml.in ${stage}/send-page-probe-task.xml @ONLY NEWLINE_STYLE CRLF)

# What a person opens or edits, at the top.
set(top_files
    ${SOURCE}/desk/send-page.cmd
    ${SOURCE}/desk/groups.txt
    ${SOURCE}/docs/DESK-CARD.txt
    ${SOURCE}/docs/OPERATING.md
    ${SOURCE}/docs/REFERENCE.md)
# The desk's program, in program/: the two .exe files, the npm package files
# and the desk's modules, every .js file of desk/ (not its tests).
set(program_files
    ${PROGRAM}
    ${PASSWORD_PROGRAM}
    ${DESK_LIMITS}
    ${SOURCE}/bundle/package.json
    ${SOURCE}/bundle/package-lock.json)
file(GLOB desk_modules LIST_DIRECTORIES false ${SOURCE}/desk/*.js)
list(SORT desk_modules)
list(APPEND program_files ${desk_modules})
set(names SETTINGS.txt send-page-task.xml send-page-probe-task.xml)
foreach(folder top program)
    set(into ${stage})
    set(prefix "")
    if(folder STREQUAL program)
        set(into ${stage}/${DIST_PROGRAM_FOLDER})
        set(prefix ${DIST_PROGRAM_FOLDER}/)
    endif()
    foreach(file ${${folder}_files})
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "Missing for the bundle: ${file}")
        endif()
        file(COPY ${file} DESTINATION ${into})
        get_filename_component(name ${file} NAME)
        list(APPEND names ${prefix}${name})
    endforeach()
endforeach()

if(OFFLINE)
    # node_modules exactly as the lockfile pins it, where npm ci in program/
    # would put it.
    if(NOT WORK_DIR)
        message(FATAL_ERROR "Dist.cmake needs -DWORK_DIR= for OFFLINE")
    endif()
    find_program(NPM npm)
    if(NOT NPM)
        message(FATAL_ERROR "npm is needed for the offline bundle")
    endif()
    file(REMOVE_RECURSE ${WORK_DIR})
    file(MAKE_DIRECTORY ${WORK_DIR})
    file(COPY ${SOURCE}/bundle/package.json ${SOURCE}/bundle/package-lock.json DESTINATION ${WORK_DIR})
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund --prefer-offline --ignore-scripts
        WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE npm_result)
    if(NOT npm_result EQUAL 0)
        message(FATAL_ERROR "npm ci for the offline bundle failed")
    endif()
    # Without node_modules/.bin: its entries are links, which a zip keeps as
    # links and Windows unpacks as files holding the link's text (so that
    # SHA256SUMS.txt would not verify); the desk runs no program from there.
    file(COPY ${WORK_DIR}/node_modules DESTINATION ${stage}/${DIST_PROGRAM_FOLDER} PATTERN .bin EXCLUDE)
    file(GLOB_RECURSE links LIST_DIRECTORIES true RELATIVE ${stage} ${stage}/${DIST_PROGRAM_FOLDER}/node_modules/*)
    foreach(link ${links})
        if(IS_SYMLINK ${stage}/${link})
            message(FATAL_ERROR "The offline bundle would hold a link, which Windows cannot unpack: ${link}")
        endif()
    endforeach()
    file(GLOB_RECURSE modules LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/${DIST_PROGRAM_FOLDER}/node_modules/*)
    list(SORT modules)
    list(APPEND names ${modules})
endif()

dist_checksums(${stage} ${names})

execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${NAME}.zip --format=zip ${NAME}
    WORKING_DIRECTORY ${OUTPUT_DIR}
    RESULT_VARIABLE result)
file(REMOVE_RECURSE ${stage})
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not write ${OUTPUT_DIR}/${NAME}.zip")
endif()
message(STATUS "Bundle: ${OUTPUT_DIR}/${NAME}.zip")
