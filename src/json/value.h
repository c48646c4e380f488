#pragma once
// The project's JSON tree. Unlike a map-based document it keeps what strict
// readers must see: member order, duplicate members, and each number's kind
// and exact spelling. Writers use the same tree, with numbers that remember
// whether they are 64-bit integers, doubles or single-precision floats.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brova::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // in document order, duplicates kept

struct Null {
  bool operator==(const Null&) const = default;
};

// A number as read or as it is to be written.
struct Number {
  enum class Kind {
    unsigned_int,  // read: digits only, no sign/fraction/exponent, fits u64
    signed_int,    // read: "-" digits, fits i64
    floating,      // read: fraction or exponent, or an integer out of 64-bit range
    float32,       // write only: shortest single-precision form
  };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // signed_int
  double d = 0;         // floating and float32 (float32 holds the float's exact value)
  std::string text;     // spelling in the source text of floating numbers (an integer
                        // has only one); empty for built numbers

  bool is_integer() const { return kind == Kind::unsigned_int || kind == Kind::signed_int; }
  // The value as a double (integers converted).
  double as_double() const;
  bool operator==(const Number&) const = default;
};

class Value {
 public:
  using Storage = std::variant<Null, bool, Number, std::string, Array, Object>;

  // Defined below, once Member is complete (clang checks the member types
  // where these bodies stand).
  Value() = default;
  Value(std::nullptr_t);
  Value(Null);
  Value(bool b);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Number n);
  Value(Array a);
  Value(Object o);
  // Integers and doubles; a float becomes a single-precision number.
  Value(int n);
  Value(long n);
  Value(long long n);
  Value(unsigned n);
  Value(unsigned long n);
  Value(unsigned long long n);
  Value(double d);
  Value(float f);
  // Optional values: none is null.
  template <class T>
  Value(const std::optional<T>& o);

  static Value object(std::initializer_list<Member> members);
  static Value array(std::initializer_list<Value> items);

  bool is_null() const { return std::holds_alternative<Null>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_number() const { return std::holds_alternative<Number>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Convenience for lenient readers: the first / last member with that key
  // (nullptr when absent or when this is not an object).
  const Value* find(std::string_view key) const;
  const Value* find_last(std::string_view key) const;
  // Appends a member (objects only).
  Value& add(std::string key, Value value);
  // Appends an element (arrays only).
  Value& push(Value value);

  const Storage& storage() const { return v_; }
  bool operator==(const Value& other) const;

 private:
  Storage v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(Null) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(Number n) : v_(std::move(n)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
template <class T>
Value::Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value()) {}

}  // namespace brova::json
