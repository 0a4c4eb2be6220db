// vexlonart: the operator console of the four-channel programmer.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "ui/app_title.h"
#include "ui/console_program.h"
#include "ui/main_window.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

}  // namespace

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

  // Ctrl-C in the terminal or a TERM signal closes the window as its close box does,
  // so the ports are closed and the exit log is written.
  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    stopNotifier = std::make_unique<QSocketNotifier>(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &program.window(), [&program] {
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], &byte, 1);
      // Open boxes first (each as its close box would), then the window itself once
      // their loops have ended.
      for (int i = 0; i < 8 && QApplication::activeModalWidget(); ++i) QApplication::activeModalWidget()->close();
      QTimer::singleShot(0, &program.window(), [&program] { program.window().close(); });
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }

  program.window().show();
  return QApplication::exec();
}
