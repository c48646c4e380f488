/*
 * Constructors, lookup and growth for JSON tree nodes. Each numeric constructor fixes the number's
 * kind when the value is built, and that kind later selects the written form. Lookups scan an
 * object's members one by one, because objects are plain vectors that keep order and duplicates.
 * The accessors they share throw std::bad_variant_access when the value holds another type.
 */
#include "json/value.h"

#include <algorithm>

namespace brova::json {
namespace {

Number unsigned_number(std::uint64_t u) {
  Number n;
  n.kind = Number::Kind::unsigned_int;
  n.u = u;
  return n;
}

Number signed_number(std::int64_t i) {
  // Built numbers keep the reader's convention: non-negative integers are unsigned.
  if (i >= 0) return unsigned_number(static_cast<std::uint64_t>(i));
  Number n;
  n.kind = Number::Kind::signed_int;
  n.i = i;
  return n;
}

}  // namespace

double Number::as_double() const {
  switch (kind) {
    // Integers beyond 2^53 in magnitude may be rounded here, so compare `u` or `i` where exactness
    // matters.
    case Kind::unsigned_int: return static_cast<double>(u);
    case Kind::signed_int: return static_cast<double>(i);
    case Kind::floating:
    case Kind::float32: return d;
  }
  return d;
}

Value::Value(int n) : v_(signed_number(n)) {}
Value::Value(long n) : v_(signed_number(n)) {}
Value::Value(long long n) : v_(signed_number(n)) {}
Value::Value(unsigned n) : v_(unsigned_number(n)) {}
Value::Value(unsigned long n) : v_(unsigned_number(n)) {}
Value::Value(unsigned long long n) : v_(unsigned_number(n)) {}

Value::Value(double d) {
  Number n;
  n.kind = Number::Kind::floating;
  n.d = d;
  v_ = std::move(n);
}

Value::Value(float f) {
  Number n;
  n.kind = Number::Kind::float32;
  // Widening a float to double is exact, so the writer can narrow it back to the same float.
  n.d = f;
  v_ = std::move(n);
}

Value Value::object(std::initializer_list<Member> members) { return Value(Object(members)); }
Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

const Value* Value::find_last(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  // Searching from the back makes the last duplicate win: for {"a":1,"a":2} this finds 2, where
  // `find` gives 1.
  auto it = std::find_if(members.rbegin(), members.rend(),
                         [&](const Member& m) { return m.key == key; });
  return it == members.rend() ? nullptr : &it->value;
}

Value& Value::add(std::string key, Value value) {
  Object& members = as_object();
  members.push_back(Member{std::move(key), std::move(value)});
  // The reference lasts only until the object grows again, as the vector may then move its
  // members.
  return members.back().value;
}

Value& Value::push(Value value) {
  Array& items = as_array();
  items.push_back(std::move(value));
  return items.back();
}

// Numbers compare by kind and spelling too, so integer 1 differs from 1.0, and member order
// counts.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

}  // namespace brova::json
