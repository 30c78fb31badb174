# What the zip scripts (Dist.cmake, DistDrill.cmake) share, included by both.

# The sub-folder of a zip's folder that holds its program (the modules, the
# .exe files, node_modules): the top keeps what a person opens or edits.
set(DIST_PROGRAM_FOLDER program)

# Stops the script when one of the -D variables named is missing or empty.
function(dist_require script)
    foreach(variable ${ARGN})
        if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
            message(FATAL_ERROR "${script} needs -D${variable}=")
        endif()
    endforeach()
endfunction()

# Writes stage/SHA256SUMS.txt, sha256sum's format, one line for each of the
# names (paths relative to stage) in their order.
function(dist_checksums stage)
    set(sums "")
    foreach(name ${ARGN})
        file(SHA256 ${stage}/${name} hash)
        string(APPEND sums "${hash}  ${name}\n")
    endforeach()
    file(WRITE ${stage}/SHA256SUMS.txt "${sums}")
endfunction()
