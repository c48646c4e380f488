/*
 * Holds either a success value or an error in a variant and tells them apart by position, so T and
 * E may be the same type. A function returns a plain T for success or an Err for failure, and both
 * convert implicitly; the caller tests ok() before reading either side.
 */
#pragma once
// A value or an error, for outcomes that callers are expected to handle.
#include <string>
#include <utility>
#include <variant>

namespace brova {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;
inline Err<std::string> err(std::string text) { return {std::move(text)}; }

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Accepts an Err of another type as long as E can be built from it.
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Reading the side that is not held throws std::bad_variant_access; the same goes for error().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& error() const { return std::get<1>(v_); }
  E& error() { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// For operations whose success carries no value.
struct Unit {
  bool operator==(const Unit&) const = default;
};
template <class E = std::string>
using Status = Result<Unit, E>;
inline Unit ok_unit() { return {}; }

}  // namespace brova
