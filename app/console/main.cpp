// vexlonart: the operator console of the four-channel programmer.
#include <QApplication>

#include <cstdio>

#include "ui/Vexlon2xMGxMain.h"
#include "ui/apptitle.h"
#include "ui/consoleprogram.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle));

  const QStringList arguments = QApplication::arguments().mid(1);
  const QString problem = ConsoleProgram::usageProblem(arguments);
  if (!problem.isEmpty()) {
    const bool help = arguments.contains("-h") || arguments.contains("--help");
    std::fputs(problem.toLocal8Bit().constData(), help ? stdout : stderr);
    return help ? 0 : 2;
  }

  ConsoleProgram program(arguments);
  program.window().show();
  return QApplication::exec();
}
