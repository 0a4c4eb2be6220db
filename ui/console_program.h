// The console program as a whole: the shared records, the platform runtime (ports,
// port lister, clock, random source, 10 ms tick) and the main window, wired together
// in the order of start-up. The program `vexlonart` and the smoke test both run it.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "core/language.h"

namespace vx {
struct Console;
class ConsoleRuntime;
namespace records {
class RecordWriter;
struct WriterSettings;
}
}  // namespace vx
class MainWindow;

class ConsoleProgram {
 public:
  // projects: the project files named on the command line; the first is loaded once the
  // first port search has run. records: where the production records go (--records),
  // empty for $VEXLONART_RECORDS or records.sqlite in the working directory; settings:
  // what every record carries (station, lot, operator) and how long the file keeps it;
  // language: the console's, set before the window is built on its texts (the window's
  // own texts are put into it beforehand, UseWindowLanguage).
  explicit ConsoleProgram(const QStringList& projects, const QString& records = {},
                          vx::Language language = vx::kDefaultLanguage);
  ConsoleProgram(const QStringList& projects, const QString& records, const vx::records::WriterSettings& settings,
                 vx::Language language = vx::kDefaultLanguage);
  ~ConsoleProgram();

  vx::Console& console() { return *console_; }
  vx::ConsoleRuntime& runtime() { return *runtime_; }
  MainWindow& window() { return *window_; }

 private:
  // The window goes first and the records writer last, since each refers to the ones after it.
  std::unique_ptr<vx::records::RecordWriter> records_;
  std::unique_ptr<vx::Console> console_;
  std::unique_ptr<vx::ConsoleRuntime> runtime_;
  std::unique_ptr<MainWindow> window_;
};
