// vexlonart: the operator console of the four-channel programmer.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/cmdline/cmdline.h"
#include "core/console.h"
#include "engine/ng_alarm.h"
#include "records/writer.h"
#include "platform/qt_messages.h"
#include "ui/app_title.h"
#include "ui/console_program.h"
#include "ui/main_window.h"
#include "ui/window_language.h"

namespace {

const vx::cmdline::Program kProgram{
    "vexlonart",
    {"[OPTION]... [PROJECT.prj]"},
    "Starts the operator console. The programmers are found on their USB serial\n"
    "ports and in the simulated-port directory ($VEXLONART_PORT_DIR). A project\n"
    "file named here is loaded after the port search, as if chosen with\n"
    "File > Load From Project File.\n",
    {vx::cmdline::kRecordsOption, vx::cmdline::kStationOption, vx::cmdline::kLotOption, vx::cmdline::kOperatorOption,
     vx::cmdline::kKeepDaysOption, vx::cmdline::kLanguageOption, vx::cmdline::kNgAlarmOption,
     {"desktop", 0, nullptr,
      "work in $XDG_DATA_HOME/vexlonart (~/.local/share/vexlonart), made\n"
      "when missing, instead of the current directory (the desktop entry\n"
      "starts the console so): Log/ and records.sqlite go there"}},
    "The language (--language, else $VEXLONART_LANGUAGE) is that of the window and of\n"
    "the log from the start; the window's Language menu changes both at once. The\n"
    "locale never changes it.\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are not taken; use QT_QPA_PLATFORM and\n"
    "the other QT_ variables instead.\n"
    "\n"
    "Exit status:\n"
    "  0   the window was closed\n"
    "  1   no display to open the window on, the folder of --desktop cannot be used,\n"
    "      or the window's texts in the language cannot be read (the reason is on\n"
    "      standard error and in a message box)\n"
    "  64  bad usage\n"};

// Makes path and its missing parents, each new one 0700; false with errno set.
bool MakeFolders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    if (::mkdir(path.substr(0, end).c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) return true;
  }
}

// The folder the desktop entry's console works in, rather than wherever the launcher
// was (the home folder, mostly): $XDG_DATA_HOME/vexlonart, else
// ~/.local/share/vexlonart (a relative XDG_DATA_HOME is ignored, as the XDG base
// directories say). Missing folders are made (0700). The folder must be this user's:
// another user could have put one there. Empty when the console works there now,
// else the reason.
std::string EnterDesktopFolder(std::string& folder) {
  folder = "~/.local/share/vexlonart";
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return "no home folder (HOME is not an absolute path)";
    base = std::string(home) + "/.local/share";
  }
  folder = base + "/vexlonart";
  if (!MakeFolders(folder) || ::chdir(folder.c_str()) != 0) return std::strerror(errno);
  // The folder now entered, whatever a link on the way named.
  struct stat st {};
  if (::stat(".", &st) != 0) return std::strerror(errno);
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  return {};
}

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
  std::optional<uint32_t> ngAlarm;
  if (parsed.args.has("ng-alarm") && !(ngAlarm = vx::cmdline::ParseNgAlarm(parsed.args.value("ng-alarm"))))
    return vx::cmdline::UsageError(kProgram, vx::cmdline::kNgAlarmBadValue, std::cerr);
  auto given = [&](const char* name) {
    return parsed.args.has(name) ? std::optional<std::string>(parsed.args.value(name)) : std::nullopt;
  };
  vx::records::WriterSettings recordSettings;
  if (const std::string why = vx::records::ConfigureWriter(given("station"), given("lot"), given("operator"),
                                                           given("keep-days"), recordSettings);
      !why.empty())
    return vx::cmdline::UsageError(kProgram, why, std::cerr);
  std::string languageProblem;
  const std::optional<vx::Language> language = vx::cmdline::ChosenLanguage(parsed.args, languageProblem);
  if (!language) return vx::cmdline::UsageError(kProgram, languageProblem, std::cerr);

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

  // A project named on the command line is taken from where the command was given,
  // also when the console then works in a folder of its own.
  QStringList projects;
  for (const std::string& operand : parsed.args.operands) {
    const QString name = QString::fromLocal8Bit(operand.c_str());
    projects << (parsed.args.has("desktop") ? QFileInfo(name).absoluteFilePath() : name);
  }
  if (parsed.args.has("desktop")) {
    std::string folder;
    if (const std::string why = EnterDesktopFolder(folder); !why.empty()) {
      const std::string text = "cannot work in " + folder + ": " + why;
      std::cerr << kProgram.name << ": " << text << "\n";
      QMessageBox::critical(nullptr, QString::fromUtf8(kAppTitle), QString::fromStdString(text));
      return 1;
    }
  }
  // The window is built in its language, so that its layout fits those texts from the start.
  if (const QString why = UseWindowLanguage(*language); !why.isEmpty()) {
    std::cerr << kProgram.name << ": " << why.toStdString() << "\n";
    QMessageBox::critical(nullptr, QString::fromUtf8(kAppTitle), why);
    return 1;
  }
  ConsoleProgram program(projects, QString::fromLocal8Bit(parsed.args.value("records").c_str()), recordSettings,
                         *language);
  // As if the operator had set it on the Chip Setting page.
  if (ngAlarm) vx::SetNgAlarm(program.console(), *ngAlarm);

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
