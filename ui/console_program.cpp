#include "ui/console_program.h"

#include "core/console.h"
#include "platform/runtime.h"
#include "ui/main_window.h"

ConsoleProgram::ConsoleProgram(const QStringList& arguments)
    : console_(std::make_unique<vx::Console>()),
      runtime_(std::make_unique<vx::ConsoleRuntime>(*console_)),
      window_(std::make_unique<MainWindow>(*console_)) {
  console_->view = window_.get();
  for (const QString& argument : arguments) {
    if (!argument.startsWith('-')) {
      window_->setStartupProject(argument);
      break;
    }
  }
  runtime_->start();
}

ConsoleProgram::~ConsoleProgram() {
  runtime_->stop();
  // Members are destroyed in reverse order: window, runtime, records.
  window_.reset();
  runtime_.reset();
}

QString ConsoleProgram::usage() {
  return "Usage: vexlonart [PROJECT.prj]\n"
         "Starts the operator console. The programmers are found on their USB serial\n"
         "ports and in the simulated-port directory ($VEXLONART_PORT_DIR). A project\n"
         "file named here is loaded after the port search, as if chosen with\n"
         "File > Load From Project File.\n";
}

QString ConsoleProgram::usageProblem(const QStringList& arguments) {
  int projects = 0;
  for (const QString& argument : arguments) {
    if (argument == "-h" || argument == "--help") return usage();
    if (argument.startsWith('-')) return "vexlonart: unknown option " + argument + "\n" + usage();
    ++projects;
  }
  if (projects > 1) return "vexlonart: name at most one project file\n" + usage();
  return {};
}
