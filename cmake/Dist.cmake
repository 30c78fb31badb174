# The release zip for a Windows desk, made by the dist target:
#   <NAME>.zip holding the folder <NAME>/ with the program, the npm package
#   files that install its browser-automation library with npm ci, the
#   operator guide and SHA256SUMS.txt (sha256sum format, one line a file).
# Other zips in OUTPUT_DIR are removed, so that the folder holds one bundle.
# Called as: cmake -DPROGRAM=… -DNAME=… -DSOURCE=… -DOUTPUT_DIR=… -P Dist.cmake
foreach(variable PROGRAM NAME SOURCE OUTPUT_DIR)
    if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
        message(FATAL_ERROR "Dist.cmake needs -D${variable}=")
    endif()
endforeach()

set(stage ${OUTPUT_DIR}/${NAME})
file(REMOVE_RECURSE ${stage})
file(GLOB old_zips ${OUTPUT_DIR}/*.zip)
if(old_zips)
    file(REMOVE ${old_zips})
endif()
file(MAKE_DIRECTORY ${stage})

get_filename_component(program_name ${PROGRAM} NAME)
set(files
    ${PROGRAM}
    ${SOURCE}/bundle/package.json
    ${SOURCE}/bundle/package-lock.json
    ${SOURCE}/docs/OPERATING.md)
set(names)
foreach(file ${files})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "Missing for the bundle: ${file}")
    endif()
    file(COPY ${file} DESTINATION ${stage})
    get_filename_component(name ${file} NAME)
    list(APPEND names ${name})
endforeach()

set(sums "")
foreach(name ${names})
    file(SHA256 ${stage}/${name} hash)
    string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${stage}/SHA256SUMS.txt "${sums}")

execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${NAME}.zip --format=zip ${NAME}
    WORKING_DIRECTORY ${OUTPUT_DIR}
    RESULT_VARIABLE result)
file(REMOVE_RECURSE ${stage})
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not write ${OUTPUT_DIR}/${NAME}.zip")
endif()
message(STATUS "Bundle: ${OUTPUT_DIR}/${NAME}.zip")
