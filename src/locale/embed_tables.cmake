# cmake -DSPANISH=es.json -DENGLISH=en.json -DOUT=file.cpp -P embed_tables.cmake
file(READ ${SPANISH} spanish)
file(READ ${ENGLISH} english)
foreach(text IN ITEMS spanish english)
  string(FIND "${${text}}" ")brova_table\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text} table holds the raw-string delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from locales/*.json by embed_tables.cmake: do not edit.
#include \"locale/embedded_tables.h\"

namespace brova::locale_data {

std::string_view spanish_document() {
  static constexpr char kText[] = R\"brova_table(${spanish})brova_table\";
  return {kText, sizeof kText - 1};
}

std::string_view english_document() {
  static constexpr char kText[] = R\"brova_table(${english})brova_table\";
  return {kText, sizeof kText - 1};
}

}  // namespace brova::locale_data
")
# Only touch the output when it changed, so dependants rebuild only then.
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
