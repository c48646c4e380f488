/*
 * Turns a type's mangled name into readable text, or returns the raw name when demangling fails.
 */
#include "core/app.h"

#include <cxxabi.h>

#include <cstdlib>

namespace brova {

std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so std::free must release it.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace brova
