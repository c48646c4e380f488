#pragma once
// The desktop's facts for the support report: the shell's monitors, the
// WebKitGTK version and the sound server's microphones.
#include <memory>

#include "desktop/application.h"
#include "support_report/desktop_facts.h"

namespace brova::program {

class DesktopReportFacts : public support_report::DesktopFacts {
 public:
  explicit DesktopReportFacts(std::shared_ptr<desktop::Application> shell) : shell_(std::move(shell)) {}

  std::optional<support_report::MonitorList> monitors() override;
  std::optional<std::string> web_runtime_version() override;
  std::optional<std::uint64_t> microphone_count() override;

 private:
  std::shared_ptr<desktop::Application> shell_;
};

}  // namespace brova::program
