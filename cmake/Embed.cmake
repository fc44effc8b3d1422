# Embedded assets: files compiled into the program, addressed as "embedded://<PATH>".
#
#   velmora_embed(<target> NAME <identifier> PATH <embedded path> FILE <file>)
#
# adds a generated source to <target> defining `embedded::<NAME>` (an
# engine::EmbeddedFile) and a header "embedded/<NAME>.hpp" declaring it, on the
# target's public include path. The bytes are regenerated whenever the file changes.
# Register the file at run time with engine::embed_asset(app, embedded::<NAME>).
#
# Run as a script (cmake -DIN=... -DOUT=... -DNAME=... -DPATH=... -P Embed.cmake)
# it writes the source file; that is how the build step uses it.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  file(SIZE "${IN}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 16 bytes so the file stays readable in an editor.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  set(content "// Generated from ${IN}; do not edit.\n#include \"embedded/${NAME}.hpp\"\n\nnamespace {\nconst std::uint8_t BYTES[] = {\n${bytes}0x00};\n}  // namespace\n\nnamespace embedded {\nextern const engine::EmbeddedFile ${NAME}{\"${PATH}\", BYTES, ${size}};\n}  // namespace embedded\n")
  file(WRITE "${OUT}.tmp" "${content}")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(VELMORA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE} CACHE INTERNAL "")

function(velmora_embed target)
  cmake_parse_arguments(E "" "NAME;PATH;FILE" "" ${ARGN})
  if(NOT E_NAME OR NOT E_PATH OR NOT E_FILE)
    message(FATAL_ERROR "velmora_embed(${target}): NAME, PATH and FILE are required")
  endif()
  if(NOT E_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "velmora_embed(${target}): NAME '${E_NAME}' is not a C++ identifier")
  endif()
  get_filename_component(file ${E_FILE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(dir ${CMAKE_BINARY_DIR}/generated/embedded)
  file(CONFIGURE OUTPUT ${dir}/${E_NAME}.hpp CONTENT
    "// Generated: the embedded file \"embedded://${E_PATH}\".\n#pragma once\n\n#include \"engine/assets/embedded.hpp\"\n\nnamespace embedded {\nextern const engine::EmbeddedFile ${E_NAME};\n}  // namespace embedded\n")
  add_custom_command(
    OUTPUT ${dir}/${E_NAME}.cpp
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${dir}/${E_NAME}.cpp -DNAME=${E_NAME} -DPATH=${E_PATH}
            -P ${VELMORA_EMBED_SCRIPT}
    DEPENDS ${file} ${VELMORA_EMBED_SCRIPT}
    COMMENT "Embedding ${E_PATH}"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/${E_NAME}.cpp)
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/generated)
endfunction()
