#pragma once
// Gathering the system facts for one support report. Never fails: every
// unknown fact takes its fixed text or value.
#include "core/app.h"
#include "support_report/system_facts.h"

namespace brova::support_report {

// Run off the main thread: waits for encoder detection and for the
// microphone count (taken on the blocking pool). May make and save the
// report identifier.
SystemFacts gather_system_facts(const AppHandle& app);

}  // namespace brova::support_report
