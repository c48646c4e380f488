#pragma once
// The two locale documents as built into the program (locales/es.json and
// locales/en.json): flat JSON objects, dotted key -> text.
#include <string_view>

namespace brova::locale_data {

std::string_view spanish_document();
std::string_view english_document();

}  // namespace brova::locale_data
