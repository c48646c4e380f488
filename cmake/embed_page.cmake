include_guard(GLOBAL)
# brova_embed_page(TARGET <lib> DIR <folder> [DEPENDS <target>...])
# A static library holding the folder's files as a Brotli-compressed page
# table (brova::desktop::embedded_page()) with the SHA-256 of its script for
# the content-security policy. Regenerated at build time whenever the
# folder's files change; DEPENDS names targets that produce the folder.
function(brova_embed_page)
  cmake_parse_arguments(ARG "" "TARGET;DIR" "DEPENDS" ${ARGN})
  find_program(BROVA_BROTLI_TOOL brotli REQUIRED)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_table.cpp)
  # Always runs; the script rewrites the source only when the files changed.
  add_custom_target(${ARG_TARGET}_generate
    COMMAND ${CMAKE_COMMAND} -DDIR=${ARG_DIR} -DOUT=${out} -DBROTLI=${BROVA_BROTLI_TOOL}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_page_generate.cmake
    BYPRODUCTS ${out}
    COMMENT "Embedding the page from ${ARG_DIR}"
    VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${ARG_TARGET}_generate ${ARG_DEPENDS})
  endif()
  add_library(${ARG_TARGET} STATIC ${out})
  add_dependencies(${ARG_TARGET} ${ARG_TARGET}_generate)
  target_include_directories(${ARG_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
