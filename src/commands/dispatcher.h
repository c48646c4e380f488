#pragma once
// The native end of the page's calls. `invoke_handler` finds the command by
// name and runs it: a synchronous command at once on the calling (event-loop)
// thread, an asynchronous one as a task on the application's run time, where
// it reads its arguments and runs its body. The answer goes through the
// invoke's responder exactly once.
#include <functional>
#include <memory>
#include <string>

#include "commands/args.h"
#include "commands/command_table.h"
#include "core/app.h"
#include "json/value.h"

namespace brova::commands {

// Answers one call, from any thread; only the first answer counts. The
// function it wraps receives (true, result) or (false, error value).
class Responder {
 public:
  using Send = std::function<void(bool ok, json::Value value)>;

  explicit Responder(Send send);
  void resolve(json::Value result) const;
  void reject(json::Value error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call of the page.
struct Invoke {
  std::string name;
  Payload args;
  Responder responder;
};

class Dispatcher {
 public:
  Dispatcher(AppHandle app, std::shared_ptr<const CommandTable> table)
      : app_(std::move(app)), table_(std::move(table)) {}

  // True when a command took the invoke over (its answer follows, maybe
  // later); false when no command has that name, and the invoke is
  // untouched: the caller answers with command_not_found_text.
  bool invoke_handler(Invoke& invoke) const;

  // invoke_handler, then the not-found rejection when nothing took it.
  void dispatch(Invoke invoke) const;

  const CommandTable& table() const { return *table_; }

 private:
  AppHandle app_;
  std::shared_ptr<const CommandTable> table_;
};

// Runs one body with its reading and answer rules (used by the dispatcher on
// whichever thread the command's mode asks for).
void run_command(const AppHandle& app, const CommandTable::Entry& entry, const Invoke& invoke);

}  // namespace brova::commands
