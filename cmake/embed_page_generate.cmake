# cmake -DDIR=<folder> -DOUT=<file.cpp> -DBROTLI=<brotli tool> -P embed_page_generate.cmake
# Writes the page table source for every file under DIR.
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "page folder not found: ${DIR}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "page folder is empty: ${DIR}")
endif()

# Skip the work when nothing changed since the last run.
set(signature "")
foreach(name IN LISTS files)
  file(SHA256 "${DIR}/${name}" digest)
  string(APPEND signature "${name}:${digest};")
endforeach()
string(SHA256 signature "${DIR};${signature}")
if(EXISTS "${OUT}")
  file(STRINGS "${OUT}" first_line LIMIT_COUNT 1)
  if(first_line STREQUAL "// page signature ${signature}")
    return()
  endif()
endif()

# Standard Base64 of a hex string.
function(hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(result "")
  set(pos 0)
  while(pos LESS hex_length)
    math(EXPR left "${hex_length} - ${pos}")
    if(left GREATER_EQUAL 6)
      string(SUBSTRING "${hex}" ${pos} 6 chunk)
      set(pad 0)
    elseif(left EQUAL 4)
      string(SUBSTRING "${hex}" ${pos} 4 chunk)
      string(APPEND chunk "00")
      set(pad 1)
    else()
      string(SUBSTRING "${hex}" ${pos} 2 chunk)
      string(APPEND chunk "0000")
      set(pad 2)
    endif()
    math(EXPR value "0x${chunk}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 letter)
      string(APPEND result "${letter}")
    endforeach()
    if(pad EQUAL 1)
      string(REGEX REPLACE ".$" "=" result "${result}")
    elseif(pad EQUAL 2)
      string(REGEX REPLACE "..$" "==" result "${result}")
    endif()
    math(EXPR pos "${pos} + 6")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# The page's script: the module script that index.html loads. Parts of the
# page that load later come from the same origin, which 'self' allows.
set(script_hash "")
if(EXISTS "${DIR}/index.html")
  file(READ "${DIR}/index.html" page_html)
  string(REGEX MATCHALL "<script[^>]* src=\"/(assets/[^\"/]+\\.js)\"" entry_scripts "${page_html}")
  list(LENGTH entry_scripts entry_count)
  if(entry_count GREATER 1)
    message(FATAL_ERROR "more than one script in ${DIR}/index.html: the policy names one")
  endif()
  if(entry_count EQUAL 1)
    string(REGEX MATCH "src=\"/([^\"]+)\"" entry_src "${entry_scripts}")
    if(NOT EXISTS "${DIR}/${CMAKE_MATCH_1}")
      message(FATAL_ERROR "${DIR}/index.html loads ${CMAKE_MATCH_1}, which is missing")
    endif()
    file(SHA256 "${DIR}/${CMAKE_MATCH_1}" digest)
    hex_to_base64("${digest}" digest_base64)
    set(script_hash "'sha256-${digest_base64}'")
  endif()
endif()

set(body "")
set(entries "")
set(index 0)
get_filename_component(out_dir "${OUT}" DIRECTORY)
set(scratch "${out_dir}/embed_page.br")
foreach(name IN LISTS files)
  execute_process(COMMAND "${BROTLI}" --best --stdout --force "${DIR}/${name}"
                  OUTPUT_FILE "${scratch}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${DIR}/${name}")
  endif()
  file(READ "${scratch}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const std::uint8_t kFile${index}[] = {\n${bytes}};\n")
  string(APPEND entries "    {\"/${name}\", kFile${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE "${scratch}")

file(WRITE "${OUT}.new" "// page signature ${signature}
// Generated from ${DIR}; do not edit.
#include <cstdint>

#include \"desktop/page_table.h\"

namespace brova::desktop {
namespace {

${body}
const PageFile kFiles[] = {
${entries}};

}  // namespace

const PageTable& embedded_page() {
  static const PageTable table{kFiles, \"${script_hash}\"};
  return table;
}

}  // namespace brova::desktop
")
file(RENAME "${OUT}.new" "${OUT}")
