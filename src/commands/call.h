#pragma once
// One command call as its body sees it: the application handle, the managed
// objects it takes and the arguments read by key from the page's JSON object.
//
// Reading fails the way the page expects: a missing key, a value of the wrong
// type or out of range rejects the call with
//   "invalid args `{key}` for command `{cmd}`: {inner text}"
// and a managed object that setup has not made available with
//   "state not managed for field `{param}` on command `{cmd}`. You must call
//   `.manage()` before using this command".
// The first failed read ends the call: `Call` throws `CallRejected`, which the
// dispatcher turns into the rejection, so bodies read their parameters in a
// straight line and never run with a half-read set.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.h"
#include "core/app.h"
#include "core/result.h"
#include "json/value.h"

namespace brova::commands {

// What a body answers: the result's JSON, or one error string for the page.
using Reply = Result<json::Value, std::string>;

// Ends a call with one text for the page (thrown by Call's readers only).
class CallRejected : public std::runtime_error {
 public:
  explicit CallRejected(std::string text) : std::runtime_error(std::move(text)) {}
};

class Call {
 public:
  Call(AppHandle app, std::string_view command, const Payload& payload)
      : app_(std::move(app)), command_(command), payload_(payload) {}

  const AppHandle& app() const { return app_; }
  std::string_view command() const { return command_; }
  const Payload& payload() const { return payload_; }

  // A managed object; `param` is the parameter name shown when it is missing.
  template <class T>
  std::shared_ptr<T> state(std::string_view param) const {
    if (auto found = app_->try_state<T>()) return found;
    throw CallRejected(state_not_managed_text(param, command_));
  }

  // A plain argument: std::string, double, bool, std::uint32_t, std::uint64_t,
  // std::vector<std::string>, json::Value (any value, key required), or
  // std::optional of one of these (absent or null gives nothing).
  template <class T>
  T arg(std::string_view key) const {
    return value_or_reject(read_arg<T>(payload_, command_, key));
  }

  // One of the program's own records, read by its reader. The reader returns
  // the record or the JSON reader's message (the inner text).
  template <class T, class Reader>
  T record(std::string_view key, Reader&& reader) const {
    return value_or_reject(read_record_arg<T>(payload_, command_, key, reader));
  }

 private:
  template <class T>
  static T value_or_reject(Result<T> read) {
    if (!read) throw CallRejected(std::move(read.error()));
    return std::move(read).value();
  }

  AppHandle app_;
  std::string_view command_;
  const Payload& payload_;
};

}  // namespace brova::commands
