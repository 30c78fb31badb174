# Turns text files into a C++ source of byte arrays, at build time.
#   cmake -DOUTPUT=file.cpp -DNAMESPACE=ns -DENTRIES="Func=path|Func2=path2" -P EmbedText.cmake
# Each Func becomes `std::string_view Func()` returning the file's bytes.
# The files must hold neither a carriage return nor a tab: line ends are
# added by the program, and a tab would be a silent change by an editor.

if(NOT OUTPUT OR NOT NAMESPACE OR NOT ENTRIES)
    message(FATAL_ERROR "EmbedText.cmake needs OUTPUT, NAMESPACE and ENTRIES")
endif()

set(body "")
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
foreach(entry IN LISTS ENTRIES)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 function)
    list(GET pair 1 path)
    file(READ "${path}" hex HEX)
    if(hex MATCHES "^(..)*0d")
        message(FATAL_ERROR "${path} holds a carriage return: keep LF line ends")
    endif()
    if(hex MATCHES "^(..)*09")
        message(FATAL_ERROR "${path} holds a tab")
    endif()
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(REGEX REPLACE "(('\\\\x..',){16})" "\\1\n    " bytes "${bytes}")
    string(APPEND body
        "namespace {\nconst char k${function}[${size} + 1] = {\n    ${bytes}'\\0'};\n}\n"
        "std::string_view ${function}()\n{\n    return std::string_view(k${function}, ${size});\n}\n\n")
endforeach()

set(content "// Generated from the template files by EmbedText.cmake. Do not edit.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n${body}}  // namespace ${NAMESPACE}\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL content)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
