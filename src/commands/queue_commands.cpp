/*
 * Binds the queue and encoder commands to their functions in queue/commands.h. The handlers fetch
 * the shared Queue or Encoders object by its state key and answer with what the function returns.
 */
#include "commands/command_groups.h"
#include "queue/commands.h"

namespace brova::commands {

void register_queue_commands(CommandTable& table) {
  table.add("queue_list", [](Call& call) -> Reply {
    auto queue = call.state<queue::Queue>("queue");
    return queue::queue_list(*queue);
  });
  table.add("queue_cancel", [](Call& call) -> Reply {
    auto queue = call.state<queue::Queue>("queue");
    auto id = call.arg<std::uint64_t>("id");
    return json::Value(queue::queue_cancel(*queue, id));
  });
  table.add("available_encoders", [](Call& call) -> Reply {
    auto encoders = call.state<queue::Encoders>("encoders");
    return queue::available_encoders(*encoders);
  });
}

}  // namespace brova::commands
