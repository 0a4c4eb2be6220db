#include "ui/console_program.h"

#include <QDir>

#include "core/console.h"
#include "platform/runtime.h"
#include "records/location.h"
#include "records/writer.h"
#include "ui/main_window.h"

ConsoleProgram::ConsoleProgram(const QStringList& projects, const QString& records)
    : records_(std::make_unique<vx::records::RecordWriter>(
          vx::records::ResolveLocation(records.toStdString(), QDir::currentPath().toStdString()),
          vx::records::WriterSettings{vx::records::StationName()})),
      console_(std::make_unique<vx::Console>()),
      runtime_(std::make_unique<vx::ConsoleRuntime>(*console_)),
      window_(std::make_unique<MainWindow>(*console_)) {
  console_->records = records_.get();
  console_->view = window_.get();
  if (!projects.isEmpty()) window_->setStartupProject(projects.front());
  runtime_->start();
}

ConsoleProgram::~ConsoleProgram() {
  runtime_->stop();
  // Members are destroyed in reverse order: window, runtime, console, records writer.
  window_.reset();
  runtime_.reset();
}
