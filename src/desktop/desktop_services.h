#pragma once
// The desktop services that need GTK: the clipboard holding a file and the
// file dialogs. The program makes them available as managed state; the core
// reaches them through the platform interfaces.
#include <memory>

#include "platform/clipboard.h"
#include "platform/file_dialogs.h"

namespace brova::desktop {

class Application;

// Calls from another thread hop to the main thread and wait there.
std::shared_ptr<platform::Clipboard> gtk_clipboard();

// Dialogs owned by the shell's window "main" when it exists. Calls from the
// main thread run a nested loop; from another thread they wait for the user.
std::shared_ptr<platform::FileDialogs> gtk_file_dialogs(std::weak_ptr<Application> shell);

}  // namespace brova::desktop
