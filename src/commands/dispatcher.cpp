/*
 * Carries a page call from its name to its answer: dispatch hands the invoke to invoke_handler,
 * which finds the table entry and has run_command run it, at once or in a spawned task.
 * run_command turns the handler's reply, or a thrown std::exception, into a resolve or a reject.
 * Copies of a Responder share one State, so the first answer wins whichever copy gives it.
 */
#include "commands/dispatcher.h"

#include <fmt/core.h>

#include <atomic>
#include <cstdio>
#include <exception>

namespace brova::commands {

struct Responder::State {
  Send send;
  std::atomic<bool> answered{false};
};

Responder::Responder(Send send) : state_(std::make_shared<State>()) { state_->send = std::move(send); }

void Responder::resolve(json::Value result) const {
  // exchange returns the former value, so of two threads racing here only one sees false and calls
  // send.
  if (!state_->answered.exchange(true)) state_->send(true, std::move(result));
}

void Responder::reject(json::Value error) const {
  if (!state_->answered.exchange(true)) state_->send(false, std::move(error));
}

bool Responder::answered() const { return state_->answered.load(); }

void run_command(const AppHandle& app, const CommandTable::Entry& entry, const Invoke& invoke) {
  try {
    Call call(app, entry.name, invoke.args);
    Reply reply = entry.handler(call);
    // A reply holding text that is not valid UTF-8 becomes a rejection here, before the responder
    // sees it.
    if (reply && !strings_valid_utf8(reply.value()))
      invoke.responder.reject(json::Value(kInvalidUtf8Path));
    else if (reply)
      invoke.responder.resolve(std::move(reply).value());
    else
      invoke.responder.reject(json::Value(std::move(reply.error())));
  } catch (const CallRejected& rejected) {
    invoke.responder.reject(json::Value(rejected.what()));
  } catch (const std::exception& failure) {
    // A body that breaks must still answer, and must not take the thread
    // (or, for an async command, the process) down with it.
    std::fprintf(stderr, "[brova] la orden %.*s falló: %s\n", static_cast<int>(entry.name.size()),
                 entry.name.data(), failure.what());
    invoke.responder.reject(json::Value("queue.error.generic"));
  }
}

bool Dispatcher::invoke_handler(Invoke& invoke) const {
  // The task keeps this raw pointer, so it also captures table_, whose shared pointer holds the
  // table alive until the body ends.
  const CommandTable::Entry* entry = table_->find(invoke.name);
  if (entry == nullptr) return false;
  if (entry->mode == Mode::sync) {
    run_command(app_, *entry, invoke);
    return true;
  }
  // Nothing is read here: the task reads the arguments and looks up state.
  app_->runtime().spawn(
      [app = app_, table = table_, entry, invoke = std::move(invoke)] { run_command(app, *entry, invoke); },
      "brova-command");
  return true;
}

void Dispatcher::dispatch(Invoke invoke) const {
  // The name is still intact here, because invoke is moved from only on the path that returns
  // true.
  if (!invoke_handler(invoke)) invoke.responder.reject(json::Value(command_not_found_text(invoke.name)));
}

}  // namespace brova::commands
