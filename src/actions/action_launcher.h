#pragma once
// Runs a file-manager action when launch arguments hold one; made available
// with the actions. An action wins over every other launch case.
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"

namespace brova::actions {

class ActionLauncher {
 public:
  virtual ~ActionLauncher() = default;
  // Whether the arguments held an action (which is then under way).
  virtual bool launch(const AppHandle& app, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) = 0;
};

}  // namespace brova::actions
