#include "json/parse.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brova::json {
namespace {

// Builds our tree from nlohmann's SAX events. Open containers are kept as
// pointers into their parents; a parent never grows while a child is open,
// so the pointers stay valid.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }

  bool number_unsigned(number_unsigned_t u) {
    Number n;
    n.kind = Number::Kind::unsigned_int;
    n.u = u;
    return put(Value(std::move(n)));
  }

  bool number_integer(number_integer_t i) {
    Number n;
    if (i == 0) {
      // Only "-0" arrives here (other non-negative integers are unsigned). It
      // is the floating value -0.0, as strict readers elsewhere treat it.
      n.kind = Number::Kind::floating;
      n.d = -0.0;
      n.text = "-0";
    } else {
      n.kind = Number::Kind::signed_int;
      n.i = i;
    }
    return put(Value(std::move(n)));
  }

  bool number_float(number_float_t d, const string_t& text) {
    Number n;
    n.kind = Number::Kind::floating;
    n.d = d;
    n.text = text;
    return put(Value(std::move(n)));
  }

  bool string(string_t& s) { return put(Value(std::move(s))); }
  bool binary(binary_t&) { return fail("binary data is not JSON"); }

  bool start_object(std::size_t) { return open(Value(Object{})); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(Array{})); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    if (auto end = what.find("] "); !what.empty() && what[0] == '[' && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    return fail(std::move(what));
  }

  Value take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  Value* place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) return &parent.push(std::move(v));
    return &parent.add(std::move(key_), std::move(v));
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  bool open(Value container) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  // nlohmann skips a leading byte-order mark; strict JSON does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return err("byte-order mark before the value");
  // nlohmann takes a NUL byte for the end of the input; strict JSON has no
  // place for a raw NUL at all.
  if (text.find('\0') != std::string_view::npos) return err("NUL byte in the text");
  TreeBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                            nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    return err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.take_root();
}

}  // namespace brova::json
