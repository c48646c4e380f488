/*
 * Settles a page command once, whichever thread answers first. Copies of a Responder share one
 * State; its atomic flag picks the winner, whose reply is posted for delivery, and its destructor
 * sends an error if nobody answered.
 */
#include "desktop/responder.h"

#include <atomic>

#include "json/write.h"

namespace brova::desktop {

struct Responder::State {
  Deliver deliver;
  Post post;
  std::atomic<bool> answered{false};

  void settle(Reply reply) {
    // Reads and sets the flag in one step, so of two threads answering together only one goes on.
    if (answered.exchange(true)) return;
    // The task carries its own copy of deliver, because it may run after this State is gone.
    post([deliver = deliver, reply = std::move(reply)]() mutable { deliver(std::move(reply)); });
  }

  ~State() {
    if (!answered.load()) {
      std::string text;
      json::append_string(text, kUnansweredText);
      settle({false, std::move(text)});
    }
  }
};

Responder::Responder(Deliver deliver, Post post)
    : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->post = std::move(post);
}

void Responder::ok(const json::Value& value) const { state_->settle({true, json::to_compact(value)}); }
void Responder::error(const json::Value& value) const { state_->settle({false, json::to_compact(value)}); }
void Responder::ok_json(std::string json_text) const { state_->settle({true, std::move(json_text)}); }
void Responder::error_json(std::string json_text) const { state_->settle({false, std::move(json_text)}); }
bool Responder::answered() const { return state_->answered.load(); }

}  // namespace brova::desktop
