#pragma once
// The application handle: managed state found by type, events to the page,
// the run time. Every subsystem receives an AppHandle; nothing reaches the
// desktop shell except through it.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>

#include "core/runtime.h"
#include "core/shell.h"

namespace brova {

// Thrown when a caller asks for state that setup has not made available.
class StateNotManaged : public std::logic_error {
 public:
  explicit StateNotManaged(std::string type_name)
      : std::logic_error("state not managed: " + type_name), type_name_(std::move(type_name)) {}
  const std::string& type_name() const { return type_name_; }

 private:
  std::string type_name_;
};

// Readable name of a type for messages (demangled).
std::string readable_type_name(const std::type_info& type);

class App {
 public:
  explicit App(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Makes `state` available to every later `state<T>()`. The first one stays:
  // returns false when a T is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // The managed T; throws StateNotManaged when setup has not made it available.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = try_state<T>();
    if (!found) throw StateNotManaged(readable_type_name(typeid(T)));
    return found;
  }

  void emit(std::string_view event, std::string payload_json) const {
    shell_->emit(event, std::move(payload_json));
  }

  Shell& shell() const { return *shell_; }
  Runtime& runtime() { return runtime_; }

 private:
  std::shared_ptr<Shell> shell_;
  Runtime runtime_;
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> states_;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace brova
