#pragma once
// One instance per user. The first start owns a lock file and a Unix socket
// in a private (0700) folder; a later start connects, hands over its argument
// list and working folder as JSON {"argv": [...], "cwd": "..."}, waits for the
// first instance's acknowledgement and ends with code 0. Peers are checked
// with SO_PEERCRED: only the same user may hand over.
//
//   auto instance = desktop::acquire_single_instance(dir, desktop::this_process_hand_off(argc, argv));
//   if (!instance) { startup failure: instance.error() }
//   if (std::holds_alternative<desktop::HandedOver>(*instance)) return 0;
//   auto& first = std::get<desktop::FirstInstance>(*instance);
//   first->listen([app](desktop::HandOff h) { /* main thread */ });
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace brova::desktop {

struct HandOff {
  std::vector<std::string> argv;  // the program path first
  std::string cwd;                // empty when the folder could not be read
  bool operator==(const HandOff&) const = default;
};

std::string encode_hand_off(const HandOff& hand_off);
Result<HandOff> decode_hand_off(std::string_view text);

// This process's argument list and working folder.
HandOff this_process_hand_off(int argc, char** argv);

// The running first instance: receives later starts' hand-offs.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Hand-offs are delivered on the main thread (the GLib default main
  // context, so once the event loop runs), in arrival order. Those that
  // arrived before listen() are delivered first.
  virtual void listen(std::function<void(HandOff)> on_hand_off) = 0;
};

using FirstInstance = std::unique_ptr<SingleInstance>;
struct HandedOver {};
using InstanceOutcome = std::variant<FirstInstance, HandedOver>;

// `dir` is created 0700 when missing and must be a private folder of this
// user. Fails when the folder is unusable or no running instance answers
// while another holds the lock.
Result<InstanceOutcome> acquire_single_instance(const std::filesystem::path& dir,
                                                const HandOff& mine);

// The program's folder for the lock and socket: the user's private temporary
// folder plus "instance".
Result<std::filesystem::path> default_instance_dir();

}  // namespace brova::desktop
