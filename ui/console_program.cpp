#include "ui/console_program.h"

#include "core/console.h"
#include "platform/runtime.h"
#include "ui/main_window.h"

ConsoleProgram::ConsoleProgram(const QStringList& projects)
    : console_(std::make_unique<vx::Console>()),
      runtime_(std::make_unique<vx::ConsoleRuntime>(*console_)),
      window_(std::make_unique<MainWindow>(*console_)) {
  console_->view = window_.get();
  if (!projects.isEmpty()) window_->setStartupProject(projects.front());
  runtime_->start();
}

ConsoleProgram::~ConsoleProgram() {
  runtime_->stop();
  // Members are destroyed in reverse order: window, runtime, records.
  window_.reset();
  runtime_.reset();
}
