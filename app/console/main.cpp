// vexlonart: the operator console of the four-channel programmer.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "app/cmdline/cmdline.h"
#include "platform/qt_messages.h"
#include "ui/app_title.h"
#include "ui/console_program.h"
#include "ui/main_window.h"

namespace {

const vx::cmdline::Program kProgram{
    "vexlonart",
    {"[OPTION]... [PROJECT.prj]"},
    "Starts the operator console. The programmers are found on their USB serial\n"
    "ports and in the simulated-port directory ($VEXLONART_PORT_DIR). A project\n"
    "file named here is loaded after the port search, as if chosen with\n"
    "File > Load From Project File.\n",
    {vx::cmdline::kRecordsOption},
    "Qt's own options (-platform, -style, ...) are not taken; use QT_QPA_PLATFORM and\n"
    "the other QT_ variables instead.\n"
    "\n"
    "Exit status:\n"
    "  0   the window was closed\n"
    "  1   no display to open the window on\n"
    "  64  bad usage\n"};

int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the application object: --help and --version need no display.
  const vx::cmdline::Parsed parsed = vx::cmdline::Parse(kProgram, argc, argv);
  if (const int status = vx::cmdline::Answer(kProgram, parsed, std::cout, std::cerr); status >= 0) return status;
  if (parsed.args.operands.size() > 1) return vx::cmdline::UsageError(kProgram, "name at most one project file", std::cerr);
  if (parsed.args.has("records") && parsed.args.value("records").empty())
    return vx::cmdline::UsageError(kProgram, vx::cmdline::kRecordsNeedsValue, std::cerr);

  // Without a display Qt would stop with a message of its own about plugins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fputs("vexlonart: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop "
               "session\n",
               stderr);
    return 1;
  }
  vx::PrefixQtMessages(kProgram.name);
  // Qt sees the program's name only, so a project file's name is never taken for one of its options.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle));

  QStringList projects;
  for (const std::string& operand : parsed.args.operands) projects << QString::fromLocal8Bit(operand.c_str());
  ConsoleProgram program(projects, QString::fromLocal8Bit(parsed.args.value("records").c_str()));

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
      QTimer::singleShot(0, &program.window(), [&program] { program.window().closeWithoutAsking(); });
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
