# The drill zip (make dist-drill): <NAME>-drill.zip holding the folder
# <NAME>-drill/ with, at its top, what a person opens (drill.cmd and
# DRILL.txt of desk/drill/, SHA256SUMS.txt over every file) and in kit/ the
# desk kit of this build as the offline zip lays it out (Dist.cmake, with
# program/node_modules); in program/ drill.js and the stand-in portal
# (tools/rehearsal-portal's server.js and its pages, in program/portal/). The
# kit is built for the stand-in portal on 127.0.0.1, without the credential
# helper (the drill never reads or writes the credential store) and without
# the Task Scheduler samples (a drill is never scheduled). Earlier drill zips
# of this program are removed from OUTPUT_DIR; other files there stay.
# Called as Dist.cmake is, with -DWORK_DIR=… and no -DOFFLINE.
include(${CMAKE_CURRENT_LIST_DIR}/DistCommon.cmake)
dist_require(DistDrill.cmake PROGRAM_NAME VERSION SOURCE OUTPUT_DIR PORTAL_ADDRESS WORK_DIR)
# A drill pages nobody: its kit is for a portal on this machine only.
if(NOT PORTAL_ADDRESS MATCHES "^http://127\\.0\\.0\\.1:[0-9]+/?$")
    message(FATAL_ERROR "DistDrill.cmake: the drill's portal address must be http://127.0.0.1:<port>, not ${PORTAL_ADDRESS}")
endif()

# The offline zip, made in the work folder, unpacked there as the kit.
set(kit_zips ${WORK_DIR}/kit-zip)
file(REMOVE_RECURSE ${kit_zips})
file(MAKE_DIRECTORY ${kit_zips})
set(forwarded)
foreach(variable PROGRAM PASSWORD_PROGRAM PROGRAM_NAME VERSION SOURCE PORTAL_ADDRESS PORTAL_HOST LOGIN_NAME
        PASSWORD_VARIABLE DESK_LIMITS SYSLOG_SERVER)
    list(APPEND forwarded "-D${variable}=${${variable}}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} ${forwarded} -DOUTPUT_DIR=${kit_zips} -DOFFLINE=ON
        -DWORK_DIR=${WORK_DIR}/modules -P ${CMAKE_CURRENT_LIST_DIR}/Dist.cmake
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The drill's desk kit could not be made")
endif()
file(GLOB kit_zip LIST_DIRECTORIES false ${kit_zips}/*.zip)
list(LENGTH kit_zip count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "The drill's desk kit: ${count} zips in ${kit_zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${kit_zip} WORKING_DIRECTORY ${kit_zips} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not unpack ${kit_zip}")
endif()
get_filename_component(kit_name ${kit_zip} NAME)
string(REGEX REPLACE "-offline\\.zip$" "" kit_name "${kit_name}")

set(NAME ${PROGRAM_NAME}-${VERSION}-drill)
set(stage ${WORK_DIR}/${NAME})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
file(RENAME ${kit_zips}/${kit_name}-offline ${stage}/kit)
file(REMOVE ${stage}/kit/${DIST_PROGRAM_FOLDER}/send-page-password.exe ${stage}/kit/send-page-task.xml
     ${stage}/kit/send-page-probe-task.xml ${stage}/kit/SHA256SUMS.txt)
file(COPY ${SOURCE}/desk/drill/drill.cmd ${SOURCE}/desk/drill/DRILL.txt DESTINATION ${stage})
file(COPY ${SOURCE}/desk/drill/drill.js DESTINATION ${stage}/${DIST_PROGRAM_FOLDER})
file(COPY ${SOURCE}/tools/rehearsal-portal/server.js ${SOURCE}/tools/rehearsal-portal/pages
     DESTINATION ${stage}/${DIST_PROGRAM_FOLDER}/portal)

file(GLOB_RECURSE names LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(SORT names)
dist_checksums(${stage} ${names})

file(GLOB old_zips LIST_DIRECTORIES false "${OUTPUT_DIR}/${PROGRAM_NAME}-*-drill.zip")
if(old_zips)
    file(REMOVE ${old_zips})
endif()
file(MAKE_DIRECTORY ${OUTPUT_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT_DIR}/${NAME}.zip --format=zip ${NAME}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE result)
file(REMOVE_RECURSE ${stage} ${kit_zips})
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not write ${OUTPUT_DIR}/${NAME}.zip")
endif()
message(STATUS "Drill: ${OUTPUT_DIR}/${NAME}.zip")
