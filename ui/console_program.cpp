#include "ui/console_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "core/console.h"
#include "platform/runtime.h"
#include "records/location.h"
#include "records/writer.h"
#include "ui/main_window.h"

namespace {

// Through setLanguage, so the captions the console starts with are in its language too.
std::unique_ptr<vx::Console> ConsoleIn(vx::Language language) {
  auto console = std::make_unique<vx::Console>();
  console->setLanguage(language);
  return console;
}

}  // namespace

ConsoleProgram::ConsoleProgram(const QStringList& projects, const QString& records, vx::Language language)
    : ConsoleProgram(projects, records, vx::records::WriterSettings(vx::records::StationName()), language) {}

ConsoleProgram::ConsoleProgram(const QStringList& projects, const QString& records,
                               const vx::records::WriterSettings& settings, vx::Language language)
    : records_(std::make_unique<vx::records::RecordWriter>(
          vx::records::ResolveLocation(records.toStdString(), QDir::currentPath().toStdString()), settings)),
      console_(ConsoleIn(language)),
      runtime_(std::make_unique<vx::ConsoleRuntime>(*console_)),
      window_(std::make_unique<MainWindow>(*console_)) {
  console_->records = records_.get();
  console_->view = window_.get();
  console_->events = window_.get();
  const vx::records::StationIdentity& id = settings.identity;
  window_->showRecordIdentity(id.station, id.lot, id.operatorName);
  if (!projects.isEmpty()) window_->setStartupProject(projects.front());
  // Records kept only in memory would be lost without the operator knowing: said in a
  // box once the window is up, before the first chip.
  if (const std::string problem = records_->startProblem(); !problem.empty())
    QTimer::singleShot(0, window_.get(), [this, problem] {
      window_->errorBox(problem + "\n\n" +
                        QCoreApplication::translate("ConsoleProgram",
                                                    "The production records of the chips wait in memory until "
                                                    "they can be stored; what is still in memory when the console "
                                                    "closes is lost.")
                            .toStdString());
    });
  runtime_->start();
}

ConsoleProgram::~ConsoleProgram() {
  runtime_->stop();
  // Members are destroyed in reverse order: window, runtime, console, records writer.
  window_.reset();
  runtime_.reset();
}
