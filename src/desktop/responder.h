#pragma once
// The answer to one page command. Copyable handle; the first ok()/error()
// wins and later ones are ignored. Callable from any thread: the reply is
// carried to the main thread, where the page's promise is settled. A command
// whose every Responder copy is dropped unanswered is rejected, so the page
// never waits forever on a lost answer.
#include <functional>
#include <memory>
#include <string>

#include "json/value.h"

namespace brova::desktop {

// One settled answer: `json` is the value (ok) or the error value as JSON text.
struct Reply {
  bool ok = true;
  std::string json;
};

class Responder {
 public:
  using Deliver = std::function<void(Reply)>;            // runs on the main thread
  using Post = std::function<void(std::function<void()>)>;  // hop to the main thread

  Responder(Deliver deliver, Post post);

  void ok(const json::Value& value) const;
  void error(const json::Value& value) const;
  // The same with a value already written as JSON text (one JSON value).
  void ok_json(std::string json_text) const;
  void error_json(std::string json_text) const;

  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Text of the rejection of a command that was dropped without an answer.
inline constexpr const char* kUnansweredText = "[brova] la orden terminó sin respuesta";

}  // namespace brova::desktop
