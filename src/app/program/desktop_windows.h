/*
 * Lets core code find or create the main window through window::WindowHost; the host shares
 * ownership of the shell, which therefore lives at least as long.
 */
#pragma once
// The shell's windows behind the core's window operations.
#include <memory>

#include "window/main_window.h"
#include "desktop/application.h"

namespace brova::program {

class DesktopWindowHost : public window::WindowHost {
 public:
  explicit DesktopWindowHost(std::shared_ptr<desktop::Application> shell) : shell_(std::move(shell)) {}

  std::shared_ptr<window::MainWindow> main_window() override;
  std::shared_ptr<window::MainWindow> create_main_window() override;

 private:
  std::shared_ptr<desktop::Application> shell_;
};

}  // namespace brova::program
