// The main window on the offscreen platform: commands started from its buttons and
// menus, the settings gathered from its widgets, serial numbers, conversion errors,
// the hex grids, the exit log and the key that starts Auto. Ports and the clock are
// fakes; modal boxes are answered by the window's hooks.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QFontInfo>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScopeGuard>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <array>
#include <memory>
#include <vector>

#include "chips/catalogue.h"
#include "core/console.h"
#include "core/settings.h"
#include "engine/reports.h"
#include "engine/supervision.h"
#include "files/views.h"
#include "records/writer.h"
#include "ui/about_dialog.h"
#include "ui/console_program.h"
#include "ui/chip_dialog.h"
#include "reachable.h"
#include "widget_texts.h"
#include "ui/file_filters.h"
#include "ui/gauge_bar.h"
#include "ui/hex_model.h"
#include "ui/main_window.h"
#include "ui/option_byte_dialog.h"
#include "ui/read_address_dialog.h"
#include "ui/spin_field.h"
#include "ui/window_language.h"
#include "support/fakes.h"

namespace {

using vx::test::FakeClock;
using vx::test::FakeLister;
using vx::test::FakePort;

// A console with four fake ports and the window over it.
struct Rig {
  // Members are destroyed in reverse order of declaration, so the window goes before the console,
  // ports and clock it was built over. These are reached through plain pointers, and moving them
  // below the window would leave it pointing at dead objects while it is torn down.
  vx::Console console;
  std::array<FakePort, 4> ports;
  // The time stands still, so texts that carry it can be compared whole: a log line starts with ">
  // 14:03:07 ", and the log written on exit is named GD_2021_5_25_14_03_07.log.
  FakeClock clock{"14:03:07", "2021-5-25"};
  std::unique_ptr<MainWindow> window;
  QStringList boxes;  // "kind: text" of every box the window was asked to show

  // Clock and ports are in place before the window is built over the console, and the view is set
  // afterwards because the window's address exists only then. The hooks come last and keep a test
  // from blocking in a modal box: each answers at once, without a user.
  Rig() {
    console.clock = &clock;
    // Channels count from 1 and the array from 0, so channel 3 talks to ports[2]. The same shift
    // by one appears wherever a test looks at what a channel sent.
    for (int n = 1; n <= 4; ++n) console.channel(n).port = &ports[static_cast<std::size_t>(n - 1)];
    window = std::make_unique<MainWindow>(console);
    console.view = window.get();
    window->boxHook = [this](const QString& kind, const QString& text) { boxes << kind + ": " + text; };
    window->compareHook = [](const QString&) { return vx::CompareAnswer::Abort; };
    // An empty optional is the answer of a cancelled file dialog. A test that wants the real
    // dialog has to set this hook to null first, as fileDialogs does.
    window->fileHook = [](vx::FileDialog) { return std::optional<vx::FileChoice>(); };
  }

  // Looks the name up in the catalogue and applies the two parts of its position there. QVERIFY
  // returns from this helper and not from the test calling it: an unknown name is recorded as a
  // failure, but the caller goes on without a chip.
  void chooseChip(const std::string& name) {
    const auto at = vx::FindChip(name);
    QVERIFY(at.has_value());
    vx::ApplyChipSelection(console, at->first, at->second, name);
    vx::SetChipNameText(console, name);
  }
  // Writes the channel's state directly, with no port search or packet behind it. Erase serves as
  // the operation of a busy channel. Calling it again without `busy` makes a working channel idle,
  // which serialNumbersAdvancedAndShownDecimal uses to program chip 1 a second time while channel
  // 3 still works.
  void connect(int n, bool busy = false) {
    vx::ChannelState& ch = console.channel(n);
    ch.connected = 1;
    ch.busy = busy ? 1 : 0;
    ch.opKind = busy ? vx::OpKind::Erase : vx::OpKind::Idle;
  }
  // A chip chosen, an image present and channel 1 ready.
  void ready() {
    chooseChip("AT32F403CBT6");
    // Sets just the flag that the commands ask for; no file is read and no image bytes are written
    // here.
    console.values.imageLoaded = 1;
    connect(1);
  }

  template <class W>
  W* widget(const QString& name) {
    // Searches by object name and type among the descendants of the window, so the window itself
    // cannot be found this way. A wrong name aborts the whole test program through qFatal, which
    // is why callers use the result without testing it for null.
    W* w = window->findChild<W*>(name);
    if (!w) qFatal("no widget %s", qPrintable(name));
    return w;
  }
  // Shows the window and waits for its start-up, which runs just after the first expose:
  // a test that logs or connects before it would race with the start-up's own lines.
  bool showAndStartUp() {
    // Both waits give up after Qt's default of five seconds and then return false, so callers wrap
    // the call in QVERIFY. The log counts as the sign of the start-up because it is empty until
    // those steps run.
    window->show();
    return QTest::qWaitForWindowExposed(window.get()) && QTest::qWaitFor([this] { return !console.infoLog.empty(); });
  }
  // Works on a window that was never shown. A disabled button ignores click(), so the control has
  // to be enabled by an earlier step for its handler to run.
  void click(const QString& name) { widget<QAbstractButton>(name)->click(); }
  void trigger(const QString& name) { widget<QAction>(name)->trigger(); }
  // Replaces a field's text as the operator would: select all, then type.
  void type(const QString& name, const QString& text) {
    // The keys go through the widget's own event handling, so length limits and change handlers
    // apply as for a real user. A disabled widget drops key events: the steps therefore click
    // "serialNumbers" or "countLimitOn" before typing into the fields these enable.
    QWidget* w = widget<QWidget>(name);
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    // Typing nothing would leave the selected old text standing, so an empty text needs the Delete
    // key to clear the field.
    if (text.isEmpty())
      QTest::keyClick(w, Qt::Key_Delete);
    else
      QTest::keyClicks(w, text);
  }
  // Copies the console's own record of the log, which is up to date as soon as a line is logged.
  // The log view on the page gets its lines later and needs flushLog() before it is read.
  QStringList logLines() const {
    QStringList lines;
    for (const std::string& l : console.infoLog) lines << QString::fromStdString(l);
    return lines;
  }
  // Counts lines, not occurrences: a line holding the part twice adds one. Tests compare the
  // result with exactly 1 or 0, so a line logged twice fails as surely as one left out.
  int linesContaining(const QString& part) const {
    int count = 0;
    for (const QString& l : logLines()) count += l.contains(part) ? 1 : 0;
    return count;
  }
};

// Runs "click NAME", "trigger NAME" and "type NAME TEXT" steps on a rig.
void RunSteps(Rig& rig, const QStringList& steps) {
  for (const QString& step : steps) {
    // Splitting at blanks means that a typed text cannot contain one. With no third part, as in
    // "type NAME", value(2) gives an empty string and the field is cleared. A misspelt verb ends
    // the program instead of being skipped.
    const QStringList part = step.split(' ');
    if (part[0] == "click") rig.click(part[1]);
    else if (part[0] == "trigger") rig.trigger(part[1]);
    else if (part[0] == "type") rig.type(part[1], part.value(2));
    else qFatal("unknown step %s", qPrintable(step));
  }
}

}  // namespace

// Each private slot without a special name is a test, run in the order declared, and a slot ending
// in _data supplies the rows of the test it is named after. init() runs before every row as well
// as before every plain test, so a language left switched cannot leak into the next row.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test starts in Chinese, whatever one before it left.
  void init() { QCOMPARE(UseWindowLanguage(vx::Language::Chinese), QString()); }
  void fanOut_data();
  void fanOut();
  void settingsGathered_data();
  void settingsGathered();
  void serialNumberInserted_data();
  void serialNumberInserted();
  void serialAddressOutsideFlash();
  void serialNumbersAdvancedAndShownDecimal();
  void conversionErrorStopsCommand_data();
  void conversionErrorStopsCommand();
  void decimalDisplayConversionError();
  void spinFieldPullsIntoRangeOnFocusLoss();
  void flashViewRows_data();
  void flashViewRows();
  void flashViewTextColumnAndLayout();
  void otpViews();
  void gaugesFollowChannels();
  void wornSocketMarksItsRow();
  void gaugeFigureReadable_data();
  void gaugeFigureReadable();
  void exitAsksWhileBusy_data();
  void exitAsksWhileBusy();
  void optionByteButtonOnceAChipIsChosen();
  void addressListingFitsTheLog();
  void everyControlReachableOnAScaledScreen();
  void exitLog_data();
  void exitLog();
  void paintedBeforeTheStartUp();
  void recordsIdentityAndAStoreThatCannotBeWritten();
  void keyStartsAuto_data();
  void keyStartsAuto();
  void copyInformationCopiesSelectionOnly();
  void portThatDoesNotOpenIsShown();
  void searchUnderAnOperationEndsIt();
  void logViewKeepsTheLastLines();
  void controlsShownWithoutRunningHandlers();
  void menusAndToolbar();
  void windowLayout();
  void dialogsFromTheWindow();
  void chineseTextsAsEver();
  void languageMenuSwitchesTheWindow();
  void englishWindowHasNoChinese();
  void consoleProgramBuiltInItsLanguage();
  void fileDialogs_data();
  void fileDialogs();
  void filterPatterns_data();
  void filterPatterns();
};

// Channels 1 and 3 connected; which of them are busy decides who starts.
void MainWindowTest::fanOut_data() {
  QTest::addColumn<QString>("command");  // a tool button or a menu action
  QTest::addColumn<bool>("chip");
  QTest::addColumn<bool>("image");
  QTest::addColumn<bool>("busy1");
  QTest::addColumn<bool>("busy3");
  QTest::addColumn<QString>("box");        // expected box, "" for none
  QTest::addColumn<QList<int>>("started");  // channels that got a packet
  QTest::addColumn<QString>("line");       // the start line of each started channel

  QTest::newRow("blank check, 3 busy") << "blankCheckButton" << true << false << false << true << ""
                                       << QList<int>{1} << "芯片%1 ：芯片查空......";
  // Connected channels that are all busy count as no device at all: nobody can start, and the box
  // asks for a device to be connected.
  QTest::newRow("blank check, both busy") << "blankCheckButton" << true << false << true << true
                                          << "information: 请连接好设备！" << QList<int>{} << "";
  QTest::newRow("blank check, both idle") << "blankCheck" << true << false << false << false << ""
                                          << QList<int>{1, 3} << "芯片%1 ：芯片查空......";
  QTest::newRow("erase from the menu") << "eraseChip" << true << false << false << true << ""
                                       << QList<int>{1} << "芯片%1 ：芯片擦除......";
  // The image is present and both channels are idle, so the chip is the one thing that can cause
  // the refusal.
  QTest::newRow("no chip") << "blankCheckButton" << false << true << false << false
                           << "information: 请选择并确认芯片型号！" << QList<int>{} << "";
  QTest::newRow("program without image") << "programButton" << true << false << false << false
                                         << "information: 请加载目标文件！" << QList<int>{} << "";
  QTest::newRow("program, 1 busy") << "program" << true << true << true << false << ""
                                   << QList<int>{3} << "芯片%1 ：开始芯片编程 ......";
  // Auto begins with its blank check, so the line expected is that of the check and not one about
  // programming.
  QTest::newRow("auto, both idle") << "autoButton" << true << true << false << false << ""
                                   << QList<int>{1, 3} << "芯片%1 ：芯片查空......";
  QTest::newRow("auto without image") << "autoProgram" << true << false << false << false
                                      << "information: 请加载目标文件！" << QList<int>{} << "";
  // The download goes to the programmer and not to the chip, so its line begins with 编程器 where the
  // other rows have 芯片.
  QTest::newRow("download") << "downloadButton" << true << true << false << true << ""
                            << QList<int>{1} << "编程器%1 ：下载数据......";
  QTest::newRow("verify, none idle") << "verifyButton" << true << true << true << true
                                     << "information: 请连接好设备！" << QList<int>{} << "";
  QTest::newRow("write option bytes") << "writeOptionBytesButton" << true << false << false << false << ""
                                      << QList<int>{1, 3} << "芯片%1 ：写Option Byte ......";
  QTest::newRow("read option bytes") << "readOptionBytes" << true << false << true << false << ""
                                     << QList<int>{3} << "芯片%1 ：读Option Byte ......";
  QTest::newRow("read chip ID") << "readChipId" << true << false << false << false << ""
                                << QList<int>{1, 3} << "芯片%1 ：读取芯片......";
}

void MainWindowTest::fanOut() {
  QFETCH(QString, command);
  QFETCH(bool, chip);
  QFETCH(bool, image);
  QFETCH(bool, busy1);
  QFETCH(bool, busy3);
  QFETCH(QString, box);
  QFETCH(QList<int>, started);
  QFETCH(QString, line);

  Rig rig;
  if (chip) rig.chooseChip("AT32F403CBT6");
  rig.console.values.imageLoaded = image ? 1 : 0;
  rig.connect(1, busy1);
  rig.connect(3, busy3);
  const std::size_t before = rig.console.infoLog.size();

  // The end of the name decides how the command is given: "eraseButton" is clicked as a button,
  // "eraseChip" is triggered as a menu action. A new row must keep to this naming.
  if (command.endsWith("Button"))
    rig.click(command);
  else
    rig.trigger(command);

  QCOMPARE(rig.boxes, box.isEmpty() ? QStringList() : QStringList{box});
  // Goes over all four channels, so the unconnected 2 and 4 are checked as well: they must get no
  // packet and no start line. A started channel has written exactly one packet, the command
  // itself, since no fake port answers here.
  for (int n = 1; n <= 4; ++n) {
    const bool expected = started.contains(n);
    QCOMPARE(rig.ports[static_cast<std::size_t>(n - 1)].written.size(), expected ? std::size_t{1} : std::size_t{0});
    if (expected) QCOMPARE(rig.console.channel(n).busy, uint8_t{1});
    // The row's %1 takes the channel number: for channel 3, "芯片%1 ：芯片查空......" becomes "芯片3
    // ：芯片查空......". An empty line in a refused row would match everything, so it counts as 0
    // without a search.
    const int lines = line.isEmpty() ? 0 : rig.linesContaining(line.arg(n));
    QCOMPARE(lines, expected ? 1 : 0);
  }
  // A refused command arms nothing: channels keep their state.
  if (started.isEmpty()) {
    QCOMPARE(rig.console.channel(1).busy, uint8_t{busy1});
    QCOMPARE(rig.console.channel(3).busy, uint8_t{busy3});
  }
  // The chip commands show the "Chip Setting" page.
  QCOMPARE(rig.widget<QTabWidget>("pages")->currentIndex(), 0);
  QVERIFY(rig.console.infoLog.size() >= before);
}

// Widget steps before a Blank check, then the settings it gathered.
void MainWindowTest::settingsGathered_data() {
  // Steps are run by RunSteps and the blank check then gathers the settings. Each expected value
  // is hexadecimal: the start value insertSettle=10 is 16, from the 500 ms in the field divided by
  // 30 and rounded down.
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<QStringList>("expected");  // "field=value", values in hexadecimal

  // A chip change sets the interface level to 3.3V.
  QTest::newRow("start values") << QStringList{}
                                << QStringList{"progOptions=00", "programOptionBytes=1", "chipOptions=20",
                                               "autoDetect=0F", "insertSettle=10", "removeSettle=10",
                                               "powerOnDelay=0A", "powerOffDelay=0A", "outputOptions=00",
                                               "blankOptions=00", "runShutTime=32", "countLimitOn=00",
                                               "countLimit=FFFFFFFF", "serialOn=00", "serialWidth=04",
                                               "serialStep=01", "serialAddress=FFFFFFFF", "serialStart1=0"};
  // The option-byte box starts checked, so one click takes programOptionBytes from 1 to 0. The
  // second click sets blankOptions to 01, and the two together leave 20 in progOptions.
  QTest::newRow("no option bytes, blank error")
      << QStringList{"click programOptionBytes", "click stopWhenNotBlank"}
      << QStringList{"progOptions=20", "programOptionBytes=0", "blankOptions=01"};
  QTest::newRow("5.0V") << QStringList{"click voltage1"} << QStringList{"progOptions=01"};
  // Choosing the other level again must take the bit 01 back out of progOptions, not merely leave
  // it unset at the start.
  QTest::newRow("5.0V, then 3.3V") << QStringList{"click voltage1", "click voltage0"}
                                   << QStringList{"progOptions=00"};
  // powerOffAfterProgramming starts checked, so its click switches it off, while the other boxes
  // are switched on. The shut time is counted in tens of milliseconds: 1000 / 10 = 100, which is
  // 64 in hexadecimal.
  QTest::newRow("outputs") << QStringList{"click powerOffAfterProgramming", "click runAfterProgramming", "click reset2",
                                          "click runThenShut", "type runShutTime 1000"}
                           << QStringList{"outputOptions=B6", "runShutTime=64"};
  QTest::newRow("reset output off") << QStringList{"click reset1"} << QStringList{"outputOptions=01"};
  QTest::newRow("no chip detection") << QStringList{"click chipDetection"} << QStringList{"autoDetect=00"};
  // The settle times are divided by 30 and the power times by 10: 1500 / 30 = 50 = 32 hex, 300 /
  // 30 = 10 = 0A, 2000 / 10 = 200 = C8, and 10 / 10 = 1.
  QTest::newRow("settle and power times")
      << QStringList{"type insertSettle 1500", "type removeSettle 300", "type powerOnDelay 2000",
                     "type powerOffDelay 10"}
      << QStringList{"insertSettle=32", "removeSettle=0A", "powerOnDelay=C8", "powerOffDelay=01"};
  // The field pulls its text into range when it loses the focus, and here it never does. The value
  // above the limit of 1500 is therefore used as it stands: 3000 / 30 = 100, or 64 hex.
  QTest::newRow("spin text out of range is read as typed") << QStringList{"type insertSettle 3000"}
                                                           << QStringList{"insertSettle=64"};
  // A text that is no number counts as the lower limit of its field: 100 for powerOnDelay gives
  // 100 / 10 = 0A, and 300 for insertSettle gives 300 / 30 = 0A.
  QTest::newRow("spin text no number reads the minimum")
      << QStringList{"type powerOnDelay abc", "type insertSettle x"}
      << QStringList{"powerOnDelay=0A", "insertSettle=0A"};
  QTest::newRow("count limit") << QStringList{"click countLimitOn", "type countLimit 2500"}
                               << QStringList{"countLimitOn=0F", "countLimit=9C4"};
  // The box is switched on but the count stays 0. Gathering the settings then acts back on the
  // page: the box is unchecked and the count field disabled, which the "widget" and "enabled"
  // entries check.
  QTest::newRow("count limit of 0 switches it off")
      << QStringList{"click countLimitOn"}
      << QStringList{"countLimitOn=00", "countLimit=0", "widget countLimitOn=0", "enabled countLimit=0"};
  // Numbers are taken with 0x, with $ or as plain decimals: 16 gives 10 hex. 4294967296 is 2 to
  // the 32nd power and wraps to 0 in the 32-bit field. serialStart2 was not typed and keeps its
  // start value. Big-endian starts switched on, so its click clears 20 from chipOptions.
  QTest::newRow("serial numbers on")
      << QStringList{"click serialNumbers", "type serialStart1 0x12345678", "type serialStart4 4294967296",
                     "type serialAddress $08000100", "type serialStep 16", "click serialBigEndian"}
      << QStringList{"serialOn=0F", "serialStart1=12345678", "serialStart2=40000000", "serialStart4=0",
                     "serialAddress=08000100", "serialStep=10", "chipOptions=00"};
  // The typed number is still in its field, but with serial numbers off it is not taken: the start
  // number reads 0 and the address FFFFFFFF, as when nothing was ever switched on.
  QTest::newRow("serial numbers off ignore the fields")
      << QStringList{"click serialNumbers", "type serialStart1 0x12345678", "click serialNumbers"}
      << QStringList{"serialOn=00", "serialStart1=0", "serialAddress=FFFFFFFF", "enabled serialStart1=0"};
}

void MainWindowTest::settingsGathered() {
  QFETCH(QStringList, steps);
  QFETCH(QStringList, expected);

  Rig rig;
  rig.ready();
  RunSteps(rig, steps);
  // The blank check is used because it needs just a chip and an idle channel, yet it gathers the
  // whole page. No box and a busy channel then prove that the command ran, so the settings
  // compared below belong to it and are not left from before.
  rig.click("blankCheckButton");
  QCOMPARE(rig.boxes, QStringList());
  QCOMPARE(rig.console.channel(1).busy, uint8_t{1});

  const vx::ProgSettings& s = rig.console.settings;
  // An entry is one of three kinds: "widget NAME=0/1" checks whether a button is checked, "enabled
  // NAME=0/1" whether a widget can be used, and the rest name a field of the settings. A name not
  // in the chain fails the row, so a misspelt field cannot pass unseen.
  for (const QString& e : expected) {
    const QString name = e.section('=', 0, 0);
    const QString want = e.section('=', 1);
    if (name.startsWith("widget ")) {
      QCOMPARE(rig.widget<QAbstractButton>(name.mid(7))->isChecked(), want == "1");
      continue;
    }
    if (name.startsWith("enabled ")) {
      QCOMPARE(rig.widget<QWidget>(name.mid(8))->isEnabled(), want == "1");
      continue;
    }
    uint64_t value = 0;
    if (name == "progOptions") value = s.progOptions;
    else if (name == "programOptionBytes") value = s.programOptionBytes;
    else if (name == "chipOptions") value = s.chipOptions & 0x28;  // the two bits the page sets
    else if (name == "autoDetect") value = s.autoDetect;
    else if (name == "insertSettle") value = s.insertSettle;
    else if (name == "removeSettle") value = s.removeSettle;
    else if (name == "powerOnDelay") value = s.powerOnDelay;
    else if (name == "powerOffDelay") value = s.powerOffDelay;
    else if (name == "outputOptions") value = s.outputOptions;
    else if (name == "blankOptions") value = s.blankOptions;
    else if (name == "runShutTime") value = s.runShutTime;
    else if (name == "countLimitOn") value = s.countLimitOn;
    else if (name == "countLimit") value = s.countLimit;
    else if (name == "serialOn") value = s.serialOn;
    else if (name == "serialWidth") value = s.serialWidth;
    else if (name == "serialStep") value = s.serialStep;
    else if (name == "serialAddress") value = s.serialAddress;
    else if (name.startsWith("serialStart")) value = s.serialStart[static_cast<std::size_t>(name.right(1).toInt() - 1)];
    else QFAIL(qPrintable("unknown field " + name));
    // The number is padded with zeros to the length of the expected text, so 10 matches "0A".
    // Padding never shortens: a value with more digits than expected stays longer and fails.
    QCOMPARE(QString::number(value, 16).toUpper().rightJustified(want.size(), '0'), want);
  }
}

void MainWindowTest::serialNumberInserted_data() {
  QTest::addColumn<bool>("bigEndian");
  QTest::addColumn<QStringList>("bytes");
  QTest::newRow("big-endian") << true << QStringList{"12", "34", "56", "78"};
  QTest::newRow("little-endian") << false << QStringList{"78", "56", "34", "12"};
}

void MainWindowTest::serialNumberInserted() {
  QFETCH(bool, bigEndian);
  QFETCH(QStringList, bytes);

  Rig rig;
  rig.ready();
  // The view is filled before the command, so the cells read afterwards must follow bytes that
  // were put into the image later.
  vx::ShowFlashView(rig.console, rig.console.chip.flashStart, rig.console.chip.flashEnd);
  RunSteps(rig, {"click serialNumbers", "click pcSerialNumbers", "type serialStart1 0x12345678"});
  // Big-endian is the start setting; one click gives the little-endian case.
  if (!bigEndian) rig.click("serialBigEndian");
  rig.click("programButton");
  QCOMPARE(rig.boxes, QStringList());

  const auto& image = rig.console.images.memory;
  HexModel* model = rig.window->flashModel();
  // The number goes to the start address of the field, 0x08001FF0, which is offset 0x1FF0 in the
  // image. At 16 bytes a row that is row 0x1FF, or 511, first byte. Column 0 holds the address, so
  // byte i is in column 1 + i.
  const int row = 0x1FF0 / 16;
  QCOMPARE(model->data(model->index(row, 0)).toString(), QString("0x08001FF0"));
  // Image and grid are compared separately: the first shows that the bytes were stored, the second
  // that the rows on the page were brought up to date. For 0x12345678 the big-endian order is 12
  // 34 56 78, and the little-endian order the reverse.
  for (int i = 0; i < 4; ++i) {
    const uint byte = image[0x1FF0 + static_cast<std::size_t>(i)];
    QCOMPARE(QString("%1").arg(byte, 2, 16, QChar('0')).toUpper(), bytes[i]);
    QCOMPARE(model->data(model->index(row, 1 + i)).toString(), bytes[i]);
  }
  QCOMPARE(rig.linesContaining("Main Flash ACC CheckSum = 0x0000"), 1);
  QCOMPARE(rig.console.channel(1).opKind, vx::OpKind::Program);
}

void MainWindowTest::serialAddressOutsideFlash() {
  Rig rig;
  rig.ready();  // 128 KB: 0x08000000..0x0801FFFF
  // A serial number takes four bytes. From 0x0801FFFE it would fill 0x0801FFFE and 0x0801FFFF and
  // run two bytes past the end of the flash, although its first byte is inside.
  RunSteps(rig, {"click serialNumbers", "click pcSerialNumbers", "type serialAddress 0x0801FFFE"});
  // A copy of the 0x20000 bytes of this chip's flash. Comparing it afterwards shows that the range
  // is checked before any byte of the number is stored, so a refused command leaves no
  // half-written number in the image.
  const std::vector<uint8_t> before(rig.console.images.memory.begin(), rig.console.images.memory.begin() + 0x20000);
  rig.click("autoButton");
  QCOMPARE(rig.boxes, QStringList{"information: 地址空间超出芯片范围！"});
  QCOMPARE(rig.console.channel(1).busy, uint8_t{0});
  QVERIFY(rig.ports[0].written.empty());
  QVERIFY(std::equal(before.begin(), before.end(), rig.console.images.memory.begin()));
}

// Follows one counter through two commands and both displays. Each chip started takes the present
// number and moves it on by the step, so the fields show what the next chip will get.
void MainWindowTest::serialNumbersAdvancedAndShownDecimal() {
  Rig rig;
  rig.ready();
  rig.connect(3);
  RunSteps(rig, {"click serialNumbers", "click pcSerialNumbers", "type serialStep 0x10"});
  rig.click("programButton");  // two chips: 0x00000000 and 0x00000010
  QCOMPARE(rig.linesContaining(QString::fromUtf8("芯片3 ：序列号 = 0x00000010, ")), 1);
  // Two chips at a step of 0x10 move each of the four words by 0x20. The words keep their
  // different start values: 0x40000000 becomes 0x40000020, and so on.
  const QStringList twice{"0x00000020", "0x40000020", "0x80000020", "0xC0000020"};
  for (int i = 0; i < 4; ++i) QCOMPARE(rig.widget<QLineEdit>(QString("serialStart%1").arg(i + 1))->text(), twice[i]);

  rig.click("serialDecimal");
  const QStringList decimal{"32", "1073741856", "2147483680", "3221225504"};
  for (int i = 0; i < 4; ++i) QCOMPARE(rig.widget<QLineEdit>(QString("serialStart%1").arg(i + 1))->text(), decimal[i]);
  // Just channel 1 can start now, so the number advances once: chip 1 gets 32 and the field moves
  // to 32 + 16 = 48. Back in hexadecimal this reads 0x00000030, which shows that switching the
  // display changes the text and not the value.
  rig.connect(1);  // idle again; channel 3 still programs
  rig.click("programButton");
  QCOMPARE(rig.linesContaining(QString::fromUtf8("芯片1 ：序列号 = 32, ")), 1);
  QCOMPARE(rig.widget<QLineEdit>("serialStart1")->text(), QString("48"));
  rig.click("serialDecimal");
  QCOMPARE(rig.widget<QLineEdit>("serialStart1")->text(), QString("0x00000030"));
  QCOMPARE(rig.boxes, QStringList());
}

void MainWindowTest::conversionErrorStopsCommand_data() {
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("box");  // "" when the command runs
  QTest::newRow("serial-number step")
      << QStringList{"click serialNumbers", "type serialStep zz"} << "blankCheckButton"
      << "error: 'zz' is not a valid integer value";
  // The step is converted whether serial numbers are on or off, so a bad step stops even an erase.
  // The last row shows the contrast: a bad start number is not looked at while they are off.
  QTest::newRow("serial-number step read with serial numbers off too")
      << QStringList{"click serialNumbers", "type serialStep 0xQ", "click serialNumbers"} << "eraseButton"
      << "error: '0xQ' is not a valid integer value";
  // Letters need a prefix: without 0x or $ the text is read as a decimal, and 12AB is none. In the
  // next row the prefix stands alone, without a digit, and is refused too.
  QTest::newRow("serial number") << QStringList{"click serialNumbers", "type serialStart2 12AB"} << "autoButton"
                                 << "error: '12AB' is not a valid integer value";
  QTest::newRow("address") << QStringList{"click serialNumbers", "type serialAddress 0x"} << "programButton"
                           << "error: '0x' is not a valid integer value";
  QTest::newRow("serial number ignored while off") << QStringList{"click serialNumbers", "type serialStart2 12AB", "click serialNumbers"}
                                                   << "programButton" << "";
}

void MainWindowTest::conversionErrorStopsCommand() {
  QFETCH(QStringList, steps);
  QFETCH(QString, command);
  QFETCH(QString, box);

  Rig rig;
  rig.ready();
  RunSteps(rig, steps);
  rig.click(command);
  QCOMPARE(rig.boxes, box.isEmpty() ? QStringList() : QStringList{box});
  // The conversion happens before anything is sent. A failed one leaves the port without a packet
  // and the channel idle, so the operator can correct the field and start again.
  QCOMPARE(rig.ports[0].written.size(), box.isEmpty() ? std::size_t{1} : std::size_t{0});
  QCOMPARE(rig.console.channel(1).busy, static_cast<uint8_t>(box.isEmpty() ? 1 : 0));
}

// No chip and no channel is set up, because the display box works on the fields alone. The third
// field is bad, yet the first still shows its hexadecimal text: no field is rewritten unless all
// can be converted. The box itself stays checked.
void MainWindowTest::decimalDisplayConversionError() {
  Rig rig;
  RunSteps(rig, {"click serialNumbers", "type serialStart3 nope"});
  rig.click("serialDecimal");
  QCOMPARE(rig.boxes, QStringList{"error: 'nope' is not a valid integer value"});
  QVERIFY(rig.widget<QAbstractButton>("serialDecimal")->isChecked());
  QCOMPARE(rig.widget<QLineEdit>("serialStart1")->text(), QString("0x00000000"));
  QCOMPARE(rig.widget<QLineEdit>("serialStart3")->text(), QString("nope"));
}

void MainWindowTest::spinFieldPullsIntoRangeOnFocusLoss() {
  Rig rig;
  QVERIFY(rig.showAndStartUp());
  // Focus changes reach widgets only in a shown and active window; without these lines the fields
  // would never lose the focus they are given below.
  rig.window->activateWindow();
  rig.click("countLimitOn");
  struct Case {
    const char* field;
    const char* typed;
    const char* after;
  };
  // The cases cover a value above the range, one below it, one inside it and a text that is no
  // number. 5000 comes back as 1500 and 20 as 300, while "x" is left as typed, since there is no
  // value to pull anywhere.
  const Case cases[] = {
      {"insertSettle", "5000", "1500"}, {"removeSettle", "20", "300"}, {"powerOffDelay", "9", "10"},
      {"runShutTime", "700", "700"},  {"countLimit", "99999999", "99999999"}, {"powerOnDelay", "x", "x"},
  };
  for (const Case& c : cases) {
    auto* field = rig.widget<SpinField>(c.field);
    // The focus has to be in the field first, or moving it to chipNameEdit would not count as a
    // loss for this field. Before the move the text must still be what was typed: nothing is
    // corrected while the operator is typing.
    field->setFocus();
    rig.type(c.field, c.typed);
    QCOMPARE(field->fieldText(), QString(c.typed));
    rig.widget<QWidget>("chipNameEdit")->setFocus();  // the field loses the focus
    QCOMPARE(field->fieldText(), QString(c.after));
  }
  // The console keeps its own copy of each text and must get the corrected one. Otherwise the page
  // would show 1500 while the next command worked with 5000.
  QCOMPARE(QString::fromStdString(rig.console.controls.insertSettleMsText), QString("1500"));
  QCOMPARE(QString::fromStdString(rig.console.controls.removeSettleMsText), QString("300"));
  // Stepping starts from the value of the text and stays in range.
  auto* in = rig.widget<SpinField>("insertSettle");
  // One step is 10. At the upper limit a step up stays at 1500, and three steps down give 1500 -
  // 30 = 1470, which the console's copy follows as well.
  in->stepBy(1);
  QCOMPARE(in->fieldText(), QString("1500"));
  in->stepBy(-3);
  QCOMPARE(in->fieldText(), QString("1470"));
  QCOMPARE(QString::fromStdString(rig.console.controls.insertSettleMsText), QString("1470"));
}

void MainWindowTest::flashViewRows_data() {
  QTest::addColumn<QString>("chip");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QString>("lastAddress");
  // A row shows 16 bytes: 128 KB / 16 = 8192 rows, and the last begins at 0x08000000 + 8191 * 16 =
  // 0x0801FFF0.
  QTest::newRow("128 KB") << "AT32F403CBT6" << 8192 << "0x0801FFF0";
  QTest::newRow("16 KB") << "AT32F421G4U7" << 1024 << "0x08003FF0";
  QTest::newRow("1024 KB lists the first MiB") << "AT32F403ACGU7" << 65536 << "0x080FFFF0";
}

void MainWindowTest::flashViewRows() {
  QFETCH(QString, chip);
  QFETCH(int, rows);
  QFETCH(QString, lastAddress);

  Rig rig;
  rig.chooseChip(chip.toStdString());
  HexModel* model = rig.window->flashModel();
  // Choosing a chip does not fill the view. It stays empty until ShowFlashView is called with the
  // address range of the chip.
  QCOMPARE(model->rowCount(), 0);  // a chip change empties the view
  vx::ShowFlashView(rig.console, rig.console.chip.flashStart, rig.console.chip.flashEnd);
  QCOMPARE(model->rowCount(), rows);
  QCOMPARE(model->data(model->index(0, 0)).toString(), QString("0x08000000"));
  QCOMPARE(model->data(model->index(rows - 1, 0)).toString(), lastAddress);
  QCOMPARE(rig.widget<QTableView>("flashView")->model()->rowCount(), rows);
}

void MainWindowTest::flashViewTextColumnAndLayout() {
  Rig rig;
  rig.chooseChip("AT32F403CBT6");
  auto& image = rig.console.images.memory;
  // Bytes on both sides of each limit of the text column: 0x20 to 0x7F appear as characters and
  // the others as dots. So 0x1F, 0x80, 0x00 and 0xFF give a dot, while 0x20 gives a blank and 0x7F
  // the character itself.
  const uint8_t row1[16] = {0x41, 0x7F, 0x80, 0x1F, 0x20, 0x7E, 0x00, 0xFF,
                            0x30, 0x39, 0x61, 0x7A, 0x2E, 0x3F, 0x9A, 0x0A};
  // Offset 16 is the start of row 1. In that row byte n is in column n + 1, so column 3 shows the
  // third byte, 80, and column 8 the eighth, FF. Column 17 holds the text.
  std::copy(std::begin(row1), std::end(row1), image.begin() + 16);
  vx::ShowFlashView(rig.console, rig.console.chip.flashStart, rig.console.chip.flashEnd);
  HexModel* model = rig.window->flashModel();
  QCOMPARE(model->data(model->index(1, 17)).toString(), QString("A\x7F..") + QString(" ~..09az.?.."));
  QCOMPARE(model->data(model->index(1, 1)).toString(), QString("41"));
  QCOMPARE(model->data(model->index(1, 3)).toString(), QString("80"));
  QCOMPARE(model->data(model->index(1, 8)).toString(), QString("FF"));

  QStringList headings;
  for (int c = 0; c < 18; ++c) headings << model->headerData(c, Qt::Horizontal).toString();
  QCOMPARE(headings, QStringList({"", "  0", "  1", "  2", "  3", "  4", "  5", "  6", "  7", "  8", "  9",
                                  "  A", "  B", "  C", "  D", "  E", "  F", ""}));
  QCOMPARE(model->data(model->index(0, 5), Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 0x80));

  auto* grid = rig.widget<QTableView>("flashView");
  QCOMPARE(grid->columnWidth(0), 70);
  QCOMPARE(grid->columnWidth(1), 25);
  QCOMPARE(grid->columnWidth(16), 25);
  QCOMPARE(grid->columnWidth(17), 130);
  QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 20);
  QCOMPARE(rig.widget<QTableView>("otpView")->columnWidth(0), 73);

  // Refreshing two rows shows image changes made after the rebuild.
  image[0x25] = 0xAB;
  // Offset 0x25 lies in row 2 as byte 5, and so in column 6. The rows are named by the offset
  // where they begin, here 0x20.
  vx::RefreshFlashRows(rig.console, 0x20);
  QCOMPARE(model->data(model->index(2, 6)).toString(), QString("AB"));
}

void MainWindowTest::otpViews() {
  Rig rig;
  rig.chooseChip("AT32F403CBT6");
  // The bytes count up from 0x30, so each place in the row has its own character: the first row
  // reads 0123456789:;<=>?, and a shift by even one byte would show.
  for (std::size_t i = 0; i < 32; ++i) rig.console.images.otp[i] = static_cast<uint8_t>(0x30 + i);
  HexModel* model = rig.window->otpModel();
  auto* tabs = rig.widget<QTabWidget>("pages");

  rig.console.chip.eepSize = 20;  // one whole row; the last four bytes are not shown
  // With this call the addresses count from 0x08080000. ShowOtpData further down fills the same
  // model but counts from 0, so its second row is labelled 0x00000010.
  vx::ShowOtpView(rig.console);
  QCOMPARE(model->rowCount(), 1);
  QCOMPARE(model->data(model->index(0, 0)).toString(), QString("0x08080000"));
  QCOMPARE(model->data(model->index(0, 17)).toString(), QString("0123456789:;<=>?"));
  QVERIFY(tabs->isTabVisible(2));
  QCOMPARE(model->data(model->index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor(0, 0x80, 0));

  rig.console.chip.eepSize = 32;
  rig.console.chip.otpSupported = 1;
  vx::ShowOtpData(rig.console);  // counts its rows from 0
  QCOMPARE(model->rowCount(), 2);
  QCOMPARE(model->data(model->index(1, 0)).toString(), QString("0x00000010"));
  QCOMPARE(rig.linesContaining("OTP Data CRC  Sum = 0x"), 1);

  // Neither an OTP area nor a size is left, so there is nothing to list and the page disappears
  // from the tabs. Page 2 is the OTP page, as windowLayout shows.
  rig.console.chip.otpSupported = 0;
  rig.console.chip.eepSize = 0;
  vx::ShowOtpView(rig.console);
  QVERIFY(!tabs->isTabVisible(2));
}

// Each channel keeps its own run of failed chips, and the mark on its button compares that run
// with the limit in the field. The steps below walk through raising, following, clearing and
// switching off, and each depends on the runs left by the ones before.
void MainWindowTest::wornSocketMarksItsRow() {
  Rig rig;
  // The rig does not set the console's events, so the window is made their receiver here, before
  // the first report is handled.
  rig.console.events = rig.window.get();
  for (int n = 1; n <= 4; ++n) rig.connect(n);
  // A unit's completion report: OK (status 6) or NG; its header alone, without the CRC.
  auto chip = [&rig](int n, bool ok) {
    const vx::test::Bytes report = vx::test::ReportPacket(0xF0, ok ? 6 : 0x31);
    vx::ChannelState& ch = rig.console.channel(n);
    // The report goes straight into the channel's packet buffer and from there to the handler,
    // without port or receiving code. The length must match what was copied, since older bytes may
    // still follow in the buffer.
    std::copy(report.begin(), report.begin() + 8, ch.packet.begin());
    ch.packetLength = 8;
    vx::HandleStatusReport(rig.console, n);
  };
  // Reads a property of the button instead of its colours, so the test does not depend on how the
  // mark is drawn.
  auto marked = [&rig](int n) {
    return rig.widget<QPushButton>(QString("channelButton%1").arg(n))->property("ngAlarm").toBool();
  };
  // Off by default, its count disabled.
  QVERIFY(!rig.widget<QAbstractButton>("ngAlarmOn")->isChecked());
  QVERIFY(!rig.widget<QWidget>("ngAlarmCount")->isEnabled());
  // Six failures in a row with the alarm off: neither a mark nor a line in the log may come of
  // them.
  for (int i = 0; i < 6; ++i) chip(3, false);
  QVERIFY(!marked(3));
  QCOMPARE(rig.linesContaining("连续"), 0);

  // On at 2: the run of six already reaches it, so the next NG chip raises the alarm.
  rig.click("ngAlarmOn");
  QVERIFY(rig.console.controls.ngAlarmOn);
  QVERIFY(rig.widget<QWidget>("ngAlarmCount")->isEnabled());
  rig.type("ngAlarmCount", "2");
  QCOMPARE(rig.console.controls.ngAlarmCountText, std::string("2"));
  // Starts channel 3 from a run of 0. One failure makes the run 1, below the limit of 2, so no
  // mark. The failure on channel 1 counts for channel 1 alone; the second on channel 3 makes 2 and
  // raises the mark.
  chip(3, true);  // ends the run
  chip(3, false);
  QVERIFY(!marked(3));
  chip(1, false);  // another channel's chip is no part of it
  chip(3, false);
  QVERIFY(marked(3));
  QVERIFY(!marked(1));
  auto* button = rig.widget<QPushButton>("channelButton3");
  QCOMPARE(button->toolTip(), QString::fromUtf8("芯片3 ：连续 2 片NG，请检查烧录座！"));
  QCOMPARE(rig.linesContaining("芯片3 ：连续 2 片NG，请检查烧录座！"), 1);
  // The tool tip gives the present run, now 3, while the log still holds the single line written
  // when the limit was reached. A worn socket thus does not fill the log chip by chip.
  chip(3, false);  // the mark follows the run, the line is said once
  QCOMPARE(button->toolTip(), QString::fromUtf8("芯片3 ：连续 3 片NG，请检查烧录座！"));
  QCOMPARE(rig.linesContaining("连续"), 1);
  // Raised above the run, the mark goes; an OK chip ends the run.
  rig.type("ngAlarmCount", "4");
  // The run is 3 and the limit now 4, so the mark goes as soon as the field changes, without
  // waiting for a report. The next failure makes 4 and brings it back.
  QVERIFY(!marked(3));
  chip(3, false);
  QVERIFY(marked(3));
  chip(3, true);
  QVERIFY(!marked(3));
  QVERIFY(button->toolTip().isEmpty());
  // Switched off, no mark stays.
  chip(1, false);
  // Channel 1 already has one failure from above, so after these its run is past the limit of 4.
  chip(1, false);
  chip(1, false);
  chip(1, false);
  QVERIFY(marked(1));
  rig.click("ngAlarmOn");
  QVERIFY(!marked(1));
  QVERIFY(!rig.widget<QWidget>("ngAlarmCount")->isEnabled());
}

void MainWindowTest::gaugesFollowChannels() {
  Rig rig;
  rig.ready();
  auto* bar = rig.widget<QProgressBar>("gauge1");
  QVERIFY(!bar->isEnabled());  // disabled until its programmer is found
  // Normally a port search finds the programmer and enables the gauge. The rig connects channels
  // by hand, so the test has to set the flag itself.
  rig.console.channel(1).gauge.enabled = true;
  QCOMPARE(bar->text(), QString("0%"));  // nothing run yet: the figure alone
  rig.click("eraseButton");  // 128 KB: bar maximum 128 / 5 + 900
  // 128 / 5 is 25 in whole numbers, and 25 + 900 = 925. The bar already stands at 1 when the
  // command has been sent, so it is seen to have started before the first tick.
  QCOMPARE(bar->maximum(), 925);
  QCOMPARE(bar->value(), 1);
  QVERIFY(bar->isEnabled());
  // While it works: the step and the figure; then how it ended, never "100%".
  for (int t = 0; t < 462; ++t) vx::OnTick(rig.console);
  // The bar starts at 1 and 462 ticks bring it to 463 of 925, just over the half. The words name
  // the step, the figure how far it has come.
  QCOMPARE(bar->text(), QString("芯片擦除  50%"));
  // Ending the channel fills the bar whether it failed or not. The result is told by colour and
  // words alone, so both are checked beside the value.
  vx::EndChannel(rig.console, 1, vx::Ending::Failed);
  QCOMPARE(bar->value(), 925);
  // The bar was looked up as a QProgressBar, which has no fill colour of its own. The cast is not
  // checked at run time and relies on the gauges being GaugeBar objects.
  QCOMPARE(static_cast<GaugeBar*>(bar)->fillColor(), GaugeBar::kRed);
  QCOMPARE(bar->text(), QString("操作失败"));
  rig.click("blankCheckButton");
  QCOMPARE(bar->text(), QString("芯片查空  0%"));
  vx::EndChannel(rig.console, 1, vx::Ending::Succeeded);
  QCOMPARE(bar->maximum(), 500);
  QCOMPARE(bar->value(), 500);
  QCOMPARE(static_cast<GaugeBar*>(bar)->fillColor(), GaugeBar::kBlue);
  QCOMPARE(bar->text(), QString("操作成功"));
  // No report arrives for this check, so ticks are all that moves it. The loop ends because the
  // channel gives up after its time and clears its busy flag; the bar then shows the time-out, in
  // red like a failure.
  rig.click("blankCheckButton");
  while (rig.console.channel(1).busy) vx::OnTick(rig.console);
  QCOMPARE(bar->text(), QString("操作超时"));
  QCOMPARE(static_cast<GaugeBar*>(bar)->fillColor(), GaugeBar::kRed);
}

// The percentage as drawn: the pixels of the figure against the fill behind them.
void MainWindowTest::gaugeFigureReadable_data() {
  QTest::addColumn<bool>("failed");
  QTest::addColumn<int>("percent");
  // Full, half and empty cover the three grounds the figure can stand on: the fill alone, both at
  // once, and the groove alone.
  QTest::newRow("blue, full") << false << 100;
  QTest::newRow("red, full") << true << 100;
  QTest::newRow("blue, half") << false << 50;
  QTest::newRow("red, half") << true << 50;
  QTest::newRow("empty") << false << 0;
}

void MainWindowTest::gaugeFigureReadable() {
  QFETCH(bool, failed);
  QFETCH(int, percent);
  GaugeBar bar;
  bar.resize(300, 22);
  bar.setRange(0, 100);
  bar.setValue(percent);
  bar.setFailed(failed);
  // grab() paints the bar into an image without showing it on a screen, so the pixels can be read
  // at once.
  const QImage image = bar.grab().toImage();
  const QColor fill = failed ? GaugeBar::kRed : GaugeBar::kBlue;
  const QColor groove = bar.palette().color(QPalette::Base);
  // Text pixels: those in the middle band that are neither the fill nor the groove;
  // the strongest of them on each background is the figure's own colour.
  double onFill = 0, onGroove = 0;
  int textPixels = 0;
  // Three pixels at each edge are left out, so that the frame of the bar is not taken for part of
  // the figure.
  for (int y = 3; y < image.height() - 3; ++y) {
    for (int x = 3; x < image.width() - 3; ++x) {
      const QColor c = image.pixelColor(x, y);
      // Pixels of plain fill or groove carry no text. What remains are strokes and their blended
      // edges; the edges have less contrast than the strokes, so taking the maximum keeps the
      // colour of the figure itself.
      if (c == fill || c == groove) continue;
      ++textPixels;
      // Finds the ground under a pixel from its column. The bar is 300 wide with a border of 1, so
      // at 50 percent the fill ends at 1 + 298 * 50 / 100 = 150. At 100 each column tested is over
      // the fill, at 0 none is.
      const bool overFill = x < 1 + (image.width() - 2) * percent / 100;
      double& best = overFill ? onFill : onGroove;
      best = std::max(best, GaugeBar::Contrast(c, overFill ? fill : groove));
    }
  }
  // Without this a bar that draws no figure would be reported as one with poor contrast, and the
  // cause would be harder to see.
  QVERIFY2(textPixels > 20, "no figure drawn");
  // A ground is judged only where the figure surely touches it. At 50 percent the figure lies
  // across the edge and both checks apply; at 100 just the fill counts, at 0 just the groove.
  if (percent > 45) QVERIFY2(onFill >= 4.5, qPrintable(QString::number(onFill)));
  if (percent < 55) QVERIFY2(onGroove >= 4.5, qPrintable(QString::number(onGroove)));
}

// Exit and Ctrl+X: at once when idle; while a channel works, only after Yes.
void MainWindowTest::exitAsksWhileBusy_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QList<int>>("busy");
  QTest::addColumn<bool>("answer");
  QTest::addColumn<QString>("asked");  // "" when nothing is asked
  QTest::addColumn<bool>("closed");
  // The question names the channel at work and says what leaving would cost. With several at work
  // their numbers are joined by 、, as in the last row. In the idle rows the answer column has no
  // effect, since nobody is asked.
  const QString two = "芯片2 正在操作中，现在退出会使未完成的芯片报废。\n确定要退出吗？";
  QTest::newRow("button, idle") << "exitButton" << QList<int>{} << false << "" << true;
  QTest::newRow("Ctrl+X, idle") << "ctrl+x" << QList<int>{} << false << "" << true;
  QTest::newRow("button, busy, No") << "exitButton" << QList<int>{2} << false << two << false;
  QTest::newRow("Ctrl+X, busy, No") << "ctrl+x" << QList<int>{2} << false << two << false;
  QTest::newRow("Ctrl+X, busy, Yes") << "ctrl+x" << QList<int>{2} << true << two << true;
  QTest::newRow("close box, idle") << "close box" << QList<int>{} << false << "" << true;
  QTest::newRow("close box, busy, No") << "close box" << QList<int>{2} << false << two << false;
  QTest::newRow("close box, busy, Yes") << "close box" << QList<int>{2} << true << two << true;
  QTest::newRow("two busy, Yes") << "exitButton" << QList<int>{1, 3} << true
                                 << "芯片1、3 正在操作中，现在退出会使未完成的芯片报废。\n确定要退出吗？" << true;
}

void MainWindowTest::exitAsksWhileBusy() {
  QFETCH(QString, how);
  QFETCH(QList<int>, busy);
  QFETCH(bool, answer);
  QFETCH(QString, asked);
  QFETCH(bool, closed);
  // The start-up creates a Log folder in the working directory and closing may write into it, so
  // the window is given a temporary one before it is shown. It is declared before the rig and so
  // outlives the window.
  QTemporaryDir dir;
  Rig rig;
  rig.window->setWorkDir(dir.path());
  QStringList questions;
  // Keeps the question for comparison and gives the answer of the row. The list also proves the
  // opposite case: when it is empty, nothing was asked.
  rig.window->confirmHook = [&](const QString& text) {
    questions << text;
    return answer;
  };
  QVERIFY(rig.showAndStartUp());
  for (int n = 1; n <= 4; ++n) {  // after the start-up search
    rig.connect(n, busy.contains(n));
    // The ports are marked open by hand, so that the check after the exit can tell closed ports
    // from ones that were never open.
    rig.ports[static_cast<std::size_t>(n - 1)].opened = true;
  }
  if (how == "ctrl+x") {
    QTest::keyClick(rig.window.get(), Qt::Key_X, Qt::ControlModifier);
  } else if (how == "close box") {
    rig.window->close();  // what the window manager's request comes to
  } else {
    rig.click(how);
  }
  QCOMPARE(questions, asked.isEmpty() ? QStringList() : QStringList{asked});
  QCOMPARE(!rig.window->isVisible(), closed);
  // Closing closes the ports; staying leaves them open and the channels working.
  QCOMPARE(rig.ports[1].opened, !closed);
  if (!closed) QCOMPARE(rig.console.channel(2).busy, uint8_t{busy.contains(2)});
  // A stop signal: never asked.
  questions.clear();
  // Called for each row, also where the window has already closed, so a second close must do no
  // harm. In the rows answered No, channel 2 is still busy here and even so no question may
  // appear.
  rig.window->closeWithoutAsking();
  QVERIFY(!rig.window->isVisible());
  QCOMPARE(questions, QStringList());
}

void MainWindowTest::optionByteButtonOnceAChipIsChosen() {
  Rig rig;
  // isVisible() is false for any child of a window that is not shown. Without this the first check
  // would pass for the wrong reason and the second could not pass.
  QVERIFY(rig.showAndStartUp());
  auto* button = rig.widget<QPushButton>("optionByteButton");
  QVERIFY(!button->isVisible());
  rig.chooseChip("AT32F403CBT6");
  QVERIFY(button->isVisible());
}

// A row of a Read Address listing takes one line of the log, and its columns line up:
// every hex digit, the blank and the colon have one width, in the log and the views
// (also where "monospace" is a face fontconfig does not call fixed-pitch).
void MainWindowTest::addressListingFitsTheLog() {
  Rig rig;
  QVERIFY(rig.showAndStartUp());
  auto* log = rig.widget<QPlainTextEdit>("logView");
  for (QWidget* w : {static_cast<QWidget*>(log), rig.widget<QWidget>("flashView"), rig.widget<QWidget>("otpView")}) {
    // The widths are measured in the font the widget really uses. Each character is compared with
    // the width of 0, so one that differs is named in the message together with the font family.
    const QFontMetrics metrics(w->font());
    for (QChar c : QString("123456789ABCDEFx :>"))
      QVERIFY2(metrics.horizontalAdvance(c) == metrics.horizontalAdvance('0'),
               qPrintable(w->objectName() + ": " + c + " in " + QFontInfo(w->font()).family()));
  }
  const std::string row = "0xFFFFFFF0 : " + std::string("FF ") + "A5 5A 00 FF FF FF FF FF FF FF FF FF FF FF FF";
  rig.console.logInfo(row);
  // A second line is logged so that the row under test is the block before the last, a finished
  // line with another after it.
  rig.console.logInfo("芯片1 ：读取芯片......");
  // flushLog moves the waiting lines into the view, and the events processed next let the view lay
  // them out. Before that the block would have no line count to check.
  rig.window->flushLog();
  QCoreApplication::processEvents();
  const QTextBlock last = log->document()->lastBlock().previous();
  // The view puts the time before the text, so only the end of the line is compared. That prefix
  // takes room too, and the single line counted next includes it.
  QVERIFY(last.text().endsWith(QString::fromStdString(row)));
  QCOMPARE(last.layout()->lineCount(), 1);
}

// QT_SCALE_FACTOR=2 on 1920 x 1080 leaves 960 x 540 device-independent pixels, less
// the desktop's panels and the window frame; the offscreen screen is 800 x 600, so the
// window is made smaller than both here (the smoke test runs the real case).
void MainWindowTest::everyControlReachableOnAScaledScreen() {
  Rig rig;
  rig.chooseChip("AT32F403CBT6");  // every control of the chip group shown
  QVERIFY(rig.showAndStartUp());
  // A window cannot be made smaller than its minimum, so this is checked first: if it were larger,
  // the resize below would be held back and the size compared would be another.
  QVERIFY(rig.window->minimumSizeHint().width() <= 780 && rig.window->minimumSizeHint().height() <= 480);
  rig.window->resize(780, 480);
  QCoreApplication::processEvents();
  QCOMPARE(rig.window->size(), QSize(780, 480));
  // Returns the controls that cannot be reached at this size, so a failure lists them by name.
  const QStringList unreachable = UnreachableControls(*rig.window);
  QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable.join(", ")));
}

// The window is on the screen before the start-up steps and the search run: at its
// first paint the log is still empty; the start-up follows without further ado.
void MainWindowTest::paintedBeforeTheStartUp() {
  struct FirstPaint : QObject {
    const QWidget* window = nullptr;
    const vx::Console* console = nullptr;
    // -1 means that no paint has been seen. The final comparison with 0 therefore also fails when
    // the window was never painted, not just when it was painted too late.
    long linesAtFirstPaint = -1;
    bool eventFilter(QObject* watched, QEvent* event) override {
      // The filter sits on the application and sees the events of all objects, so it picks out
      // paints of widgets in this window and records just the first. It returns false, which lets
      // the event go on to its widget.
      if (event->type() == QEvent::Paint && linesAtFirstPaint < 0 && watched->isWidgetType() &&
          static_cast<QWidget*>(watched)->window() == window)
        linesAtFirstPaint = static_cast<long>(console->infoLog.size());
      return false;
    }
  } probe;
  Rig rig;
  probe.window = rig.window.get();
  probe.console = &rig.console;
  // Installed before show(), or the first paint could pass unseen. It is removed again once the
  // start-up has logged its two lines, the greeting and an empty one.
  qApp->installEventFilter(&probe);
  rig.window->show();
  QTRY_COMPARE(rig.console.infoLog.size(), std::size_t{2});
  qApp->removeEventFilter(&probe);
  QCOMPARE(probe.linesAtFirstPaint, 0L);
  QCOMPARE(rig.logLines().mid(0, 2), QStringList({"Hello! VexlonMG User!", ""}));
}

// The station, lot and operator every record carries are in the status bar; a
// records file that cannot be written at all is said in a box before the first chip.
void MainWindowTest::recordsIdentityAndAStoreThatCannotBeWritten() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  vx::records::WriterSettings settings("line-7");
  settings.identity.lot = "L-42";
  settings.identity.operatorName = "Ann";
  // A file can be created in a directory that exists but not in one that does not, so opening the
  // store is bound to fail.
  const QString missing = dir.filePath("no-such-dir/records.sqlite");
  ConsoleProgram program({}, missing, settings);
  QStringList boxes;
  // The hook is set after the program has been built and still catches the box, because the
  // message comes later, from the event loop that QTRY_COMPARE keeps running.
  program.window().boxHook = [&boxes](const QString& kind, const QString& text) { boxes << kind + ": " + text; };
  QTRY_COMPARE(boxes.size(), 1);
  QVERIFY2(boxes[0].startsWith("error: Records: cannot store: cannot open " + missing), qPrintable(boxes[0]));
  QVERIFY2(boxes[0].contains("wait in memory until they can be stored"), qPrintable(boxes[0]));
  auto* identity = program.window().findChild<QLabel*>("recordIdentity");
  QVERIFY(identity);
  QCOMPARE(identity->text(), QString("Station line-7  Lot L-42  Operator Ann"));
}

void MainWindowTest::exitLog_data() {
  QTest::addColumn<int>("extraLines");
  QTest::addColumn<bool>("written");
  // Start-up leaves the greeting and an empty line in the log.
  QTest::newRow("right after start-up") << 0 << false;
  // The file is written from seven lines on. The two lines of the start-up count as well: 2 + 4 =
  // 6 writes nothing, 2 + 5 = 7 writes the file.
  QTest::newRow("six lines") << 4 << false;
  QTest::newRow("seven lines") << 5 << true;
}

void MainWindowTest::exitLog() {
  QFETCH(int, extraLines);
  QFETCH(bool, written);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  Rig rig;
  rig.window->setWorkDir(dir.path());
  QVERIFY(rig.showAndStartUp());
  // The wait above ends with the first line logged, so the second is waited for here. Counting
  // extra lines before both are there could put a row on the wrong side of the limit.
  QTRY_COMPARE(rig.console.infoLog.size(), std::size_t{2});
  QVERIFY(QDir(dir.filePath("Log")).exists());
  QCOMPARE(rig.logLines().mid(0, 2), QStringList({"Hello! VexlonMG User!", ""}));
  for (int i = 0; i < extraLines; ++i) rig.console.logInfo(QString("line %1").arg(i).toStdString());

  rig.window->close();
  // The name comes from the fake clock: the hyphens of the date 2021-5-25 and the colons of
  // 14:03:07 become underscores. No zero is added to the month.
  QFile file(dir.filePath("Log/GD_2021_5_25_14_03_07.log"));
  QCOMPARE(file.exists(), written);
  QCOMPARE(QDir(dir.filePath("Log")).entryList(QDir::Files).size(), written ? 1 : 0);
  if (written) {
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Each line ends in CR LF, the empty one too, which makes seven pairs for seven lines. The
    // greeting has no time before it, while the lines added with logInfo do.
    QVERIFY(text.startsWith("Hello! VexlonMG User!\r\n\r\n"));
    QVERIFY(text.endsWith("> 14:03:07 line 4\r\n"));
    QCOMPARE(text.count("\r\n"), 7);
  }
  QVERIFY(rig.boxes.isEmpty());
}

void MainWindowTest::keyStartsAuto_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("target");
  QTest::addColumn<QString>("fieldAfter");  // "" when the target is no text field
  // The blank does two things: it starts Auto and still arrives in the field, which then reads "12
  // ". Enter starts Auto and leaves the text as it was.
  QTest::newRow("space in a serial-number field") << int(Qt::Key_Space) << "serialStart1" << "12 ";
  QTest::newRow("Enter in a serial-number field") << int(Qt::Key_Return) << "serialStart1" << "12";
  QTest::newRow("keypad Enter in the serial-number step") << int(Qt::Key_Enter) << "serialStep"
                                                          << "12";
  QTest::newRow("space on the window") << int(Qt::Key_Space) << "mainWindow" << "";
  QTest::newRow("Enter in the log") << int(Qt::Key_Return) << "logView" << "";
}

void MainWindowTest::keyStartsAuto() {
  QFETCH(int, key);
  QFETCH(QString, target);
  QFETCH(QString, fieldAfter);

  Rig rig;
  rig.ready();
  rig.click("serialNumbers");
  // widget() looks among the children only, so the window has to be named separately as a target.
  QWidget* w = target == "mainWindow" ? rig.window.get() : rig.widget<QWidget>(target);
  if (!fieldAfter.isEmpty()) rig.type(target, "12");
  QCOMPARE(rig.console.channel(1).busy, uint8_t{0});

  // Auto starts from the text before the blank is entered. "12 " is no valid number, so if the
  // blank came first the command would end in a conversion error instead of a start.
  QTest::keyClick(w, static_cast<Qt::Key>(key));
  QCOMPARE(rig.linesContaining("芯片1 ：芯片查空......"), 1);
  // The chain flag tells Auto from a plain blank check: both begin with the same operation and the
  // same line in the log.
  QCOMPARE(rig.console.channel(1).autoChain, uint8_t{1});
  QCOMPARE(rig.console.channel(1).opKind, vx::OpKind::BlankCheck);
  QCOMPARE(rig.ports[0].written.size(), std::size_t{1});
  if (!fieldAfter.isEmpty()) QCOMPARE(qobject_cast<QLineEdit*>(w)->text(), fieldAfter);

  // Another key is not Auto; a second space finds channel 1 busy.
  QTest::keyClick(rig.window.get(), Qt::Key_A);
  QCOMPARE(rig.boxes, QStringList());
  rig.click("serialNumbers");  // the typed blank would now be a conversion error
  QTest::keyClick(rig.window.get(), Qt::Key_Space);
  // Proves that the second key press did reach Auto: it was refused because channel 1 is still
  // busy, and not simply ignored.
  QCOMPARE(rig.boxes, QStringList{"information: 请连接好设备！"});
}

void MainWindowTest::portThatDoesNotOpenIsShown() {
  Rig rig;
  FakeLister lister;
  lister.ports = {"/dev/ttyACM0", "/dev/ttyACM1"};
  rig.console.lister = &lister;
  // The search hands the listed ports to the channels in order, so the second name goes with
  // ports[1], and that one refuses to open.
  rig.ports[1].refusal = vx::PortRefusal::Busy;
  rig.click("findButton");
  rig.window->flushLog();
  const QString text = "串口 /dev/ttyACM1 无法打开：in use by another program";
  // The same text is shown in the status bar and in the log with its time, and no box appears: a
  // port used by another program must not stop the search with a question.
  QCOMPARE(rig.window->statusBar()->currentMessage(), text);
  QVERIFY(rig.widget<QPlainTextEdit>("logView")->toPlainText().contains("> 14:03:07 " + text));
  QCOMPARE(rig.boxes, QStringList());
}

// Both port buttons close every port: an erase under way ends there, failed, with
// its line and a red bar saying so.
void MainWindowTest::searchUnderAnOperationEndsIt() {
  for (const char* button : {"findButton", "refreshButton"}) {
    Rig rig;
    FakeLister lister;
    lister.ports = {"/dev/ttyACM0"};
    rig.console.lister = &lister;
    rig.ready();
    // No search has run in this rig, so the port name is given by hand. The line about the
    // broken-off operation repeats it.
    rig.console.channel(1).portName = "/dev/ttyACM0";
    rig.console.channel(1).gauge.enabled = true;
    rig.click("eraseButton");
    QVERIFY(rig.console.channel(1).busy);
    // Closing the ports has to end the operation as well. A channel left busy without a port could
    // get no report any more and would sit there until its time ran out.
    rig.click(button);
    QVERIFY(!rig.console.channel(1).busy);
    QCOMPARE(rig.linesContaining("芯片1 ：操作中断：串口 /dev/ttyACM0 已关闭（连接设备/刷新列表）！"), 1);
    auto* bar = rig.widget<QProgressBar>("gauge1");
    QCOMPARE(static_cast<GaugeBar*>(bar)->fillColor(), GaugeBar::kRed);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->text(), QString("操作失败"));
  }
}

void MainWindowTest::logViewKeepsTheLastLines() {
  Rig rig;
  const int lines = static_cast<int>(vx::kLogKeptLines) + 2500;
  for (int i = 0; i < lines; ++i) rig.console.logPlain("line " + std::to_string(i));
  // All lines are waiting at this point and go to the view in one flush, so the limit has to hold
  // for a single large batch too.
  rig.window->flushLog();
  auto* logView = rig.widget<QPlainTextEdit>("logView");
  QCOMPARE(logView->blockCount(), static_cast<int>(vx::kLogKeptLines));
  QCOMPARE(logView->document()->lastBlock().text(), QString("line %1").arg(lines - 1));
  QCOMPARE(logView->document()->firstBlock().text(), QString("line %1").arg(lines - static_cast<int>(vx::kLogKeptLines)));
}

void MainWindowTest::copyInformationCopiesSelectionOnly() {
  Rig rig;
  rig.console.logPlain("first line");
  rig.console.logPlain("second line");
  rig.window->flushLog();
  auto* logView = rig.widget<QPlainTextEdit>("logView");
  QCOMPARE(logView->toPlainText(), QString("first line\nsecond line"));

  // A known text is put on the clipboard first. Copying with nothing selected must leave it there
  // and not replace it with an empty text or the whole log.
  QGuiApplication::clipboard()->setText("before");
  rig.window->copyLogSelection();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));  // nothing selected

  QTextCursor cursor = logView->textCursor();
  cursor.movePosition(QTextCursor::Start);
  // KeepAnchor holds the start of the selection at the beginning while the cursor moves to the end
  // of the word, which selects "first".
  cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
  logView->setTextCursor(cursor);
  rig.window->copyLogSelection();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("first"));

  // Clearing empties both the view and the console's own list; otherwise old lines could come back
  // or still be written on exit.
  rig.window->clearLog();
  QCOMPARE(logView->toPlainText(), QString());
  QVERIFY(rig.console.infoLog.empty());
}

// Setting the widgets from the record runs no handler: the count-limit box shown
// checked by the logic leaves the count field as the record says.
void MainWindowTest::controlsShownWithoutRunningHandlers() {
  Rig rig;
  // A combination that a click cannot produce: a click on the box enables the count field. If the
  // handler ran while the widgets are being set, the field would come out enabled and the check
  // below would fail.
  rig.console.controls.countLimitOn = true;
  rig.console.controls.countLimitFieldEnabled = false;
  rig.console.controls.portItems = {"sim1", "sim2"};
  rig.console.controls.portText = "sim2";
  rig.console.controls.statusPanel[3] = "联机计数器：7";
  rig.console.controls.otpMenusVisible = true;
  rig.console.controlsChanged();
  QVERIFY(rig.widget<QAbstractButton>("countLimitOn")->isChecked());
  QVERIFY(!rig.widget<QWidget>("countLimit")->isEnabled());
  // The settings are filled when a command gathers them, so showing the record must not reach them
  // either.
  QCOMPARE(rig.console.settings.countLimitOn, uint8_t{0});
  auto* combo = rig.widget<QComboBox>("portList");
  QCOMPARE(combo->count(), 2);
  QCOMPARE(combo->currentText(), QString("sim2"));
  QCOMPARE(rig.widget<QLabel>("statusPanel3")->text(), QString("联机计数器：7"));
  QVERIFY(rig.widget<QAction>("readOtp")->isVisible());

  rig.console.controls.portItems.clear();
  // With an empty list there is no item to select, so the text moves to the placeholder of the
  // box. The operator still reads that there is no port, and nothing can be chosen.
  rig.console.controls.portText = "无可用的串口";
  rig.console.controlsChanged();
  QCOMPARE(combo->count(), 0);
  QCOMPARE(combo->placeholderText(), QString("无可用的串口"));
}

// Menus in order: "text\tshort-cut", "-" for a separator.
void MainWindowTest::menusAndToolbar() {
  Rig rig;
  QMenuBar* bar = rig.window->menuBar();
  QStringList top;
  for (QAction* a : bar->actions()) top << a->text();
  // "Read Address" is an action in the bar itself, without a menu below it. That is why the
  // listings that follow skip index 2.
  QCOMPARE(top, QStringList({"&File", "&Command", "Read Address", "&Language", "&Help"}));

  // Turns a menu into plain strings, so that order, separators, texts and short-cuts are checked
  // in one comparison.
  const auto listing = [](QMenu* menu) {
    QStringList items;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) {
        items << "-";
        continue;
      }
      const QString keys = a->shortcut().toString();
      items << (keys.isEmpty() ? a->text() : a->text() + "\t" + keys);
    }
    return items;
  };
  QCOMPARE(listing(bar->actions()[0]->menu()),
           QStringList({"&Load Object File\tF3", "Load Option Byte File", "Load OTP Data File", "-",
                        "&Save Memory to File\tF2", "Save Option Byte to File", "Save OTP Data to File", "-",
                        "Show &Option Byte\tCtrl+S", "-", "Save to Project File\tCtrl+F2",
                        "Load From Project File\tCtrl+F3", "-", "E&xit\tCtrl+X"}));
  QCOMPARE(listing(bar->actions()[1]->menu()),
           QStringList({"&Download\tF4", "-", "&Auto Program\tF5", "-", "&Blank Check\tF7", "&Erase Chip\tF8",
                        "&Programming\tF9", "&Verification\tF10", "-", "Read  Option Byte\tCtrl+O",
                        "Write &Option Byte\tF11", "Write OTP Memory", "-", "&Read Chip ID\tCtrl+I",
                        "Read Chip Memory\tF12", "Read OTP Memory"}));
  QCOMPARE(listing(bar->actions()[3]->menu()), QStringList({"中文", "English"}));
  QCOMPARE(listing(bar->actions()[4]->menu()), QStringList({"About\tF1"}));
  // The OTP items show only for chips with OTP data.
  for (const char* name : {"loadOtpFile", "saveOtpData", "writeOtp", "readOtp"})
    QVERIFY2(!rig.widget<QAction>(name)->isVisible(), name);

  QStringList buttons;
  for (QToolButton* b : rig.widget<QWidget>("toolbar")->findChildren<QToolButton*>()) {
    // The window is not shown here, so isVisible() would be false throughout. isVisibleTo() asks
    // whether the button would appear if the window did.
    if (b->isVisibleTo(rig.window.get())) buttons << b->objectName() + "|" + b->text() + "|" + b->toolTip();
    QVERIFY(!b->autoRaise());  // a raised button, not flat text
    QCOMPARE(b->font().bold(), b->objectName() == "autoButton");
  }
  // 自动 stands out: its own colours, readable.
  auto* autoButton = rig.widget<QToolButton>("autoButton");
  // The button's colours are compared with those of another button, and its text with its own
  // face, so the exact shades may change as long as both conditions hold.
  const QColor face = autoButton->palette().color(QPalette::Button);
  QVERIFY(face != rig.widget<QToolButton>("eraseButton")->palette().color(QPalette::Button));
  QVERIFY(GaugeBar::Contrast(face, autoButton->palette().color(QPalette::ButtonText)) >= 4.5);
  QCOMPARE(buttons, QStringList({"exitButton|退出|Exit Application", "loadButton|&加载数据|Load Object File",
                                 "loadMoreButton|加载更多数据|", "downloadButton|下载|下载目标程序到编程器的FLASH中",
                                 "autoButton|自动|编程、校验并写入Option Bytes", "blankCheckButton|查空|目标MCU Flash查空",
                                 "eraseButton|擦除|在线擦除目标MCU Flash", "programButton|编程|将目标代码写入到MCU的Flash中",
                                 "verifyButton|校验|编程数据的校验", "writeOptionBytesButton|写Option Byte|Option Bytes的写入"}));
  auto* project = rig.widget<QToolButton>("openProjectButton");
  QVERIFY(!project->isVisibleTo(rig.window.get()));
  QCOMPARE(project->text() + "|" + project->toolTip(), QString("打开工程|加载工程文件"));
}

void MainWindowTest::windowLayout() {
  Rig rig;
  MainWindow& w = *rig.window;
  QCOMPARE(w.windowTitle(), QString("VexlonART Programmer Wizard"));
  // Laid out for a client area of 778 x 570 below the menu bar (wider when the log
  // needs it), made smaller only by a screen that has not the room.
  QWidget* content = rig.widget<QScrollArea>("scroller")->widget();
  const int wide = std::max(778, content->minimumSizeHint().width());
  // Room is left for a window frame. On a screen of 800 x 600 this gives 784 x 560, less than the
  // 570 wanted for the content, so there the height is expected to be cut to 560 and the width is
  // not compared.
  const QSize room = w.screen()->availableGeometry().size() - QSize(16, 40);
  const int high = std::max(570, content->minimumSizeHint().height() + w.statusBar()->sizeHint().height()) +
                   w.menuBar()->sizeHint().height();
  if (high <= room.height()) QCOMPARE(w.width(), std::min(wide, room.width()));
  QCOMPARE(w.height(), std::min(high, room.height()));
  QVERIFY(w.maximumSize() != w.minimumSize());  // resizable
  QCOMPARE(rig.widget<QWidget>("toolbar")->height(), 41);
  QStringList panels;
  for (int i = 0; i < 4; ++i) {
    auto* panel = rig.widget<QLabel>(QString("statusPanel%1").arg(i));
    panels << QString("%1 %2").arg(panel->width()).arg(panel->text());
  }
  QCOMPARE(panels, QStringList({"130 文件校验和：", "130 芯片校验和：", "300 ", "120 联机计数器：0"}));
  auto* pages = rig.widget<QTabWidget>("pages");
  QCOMPARE(pages->tabText(0) + "|" + pages->tabText(1) + "|" + pages->tabText(2), QString("Chip Setting|Main Flash|OTP Data"));
  // No chip has been chosen, so there is no OTP data and its page is hidden. The tab keeps its
  // text and its index meanwhile.
  QVERIFY(!pages->isTabVisible(2));
  auto* settings = rig.widget<QTabWidget>("settingsPages");
  QCOMPARE(settings->tabText(0) + "|" + settings->tabText(1) + "|" + settings->tabText(2),
           QString("序列号设置|数量设置和芯片检测|信号输出控制"));
  QCOMPARE(settings->currentIndex(), 0);
  QCOMPARE(rig.widget<QLabel>("identityPanel")->text(), QString("Device = ??????"));
  QCOMPARE(rig.widget<QLineEdit>("chipNameEdit")->text(), QString("请选择目标MCU的型号..."));
  for (int n = 1; n <= 4; ++n) {
    auto* button = rig.widget<QPushButton>(QString("channelButton%1").arg(n));
    QCOMPARE(button->text(), QString("设备%1").arg(n));
    QVERIFY(button->isFlat());
    // The buttons stay disabled until a programmer has been found for their channel.
    QVERIFY(!button->isEnabled());
  }
  // Start values and enabling of the settings.
  QCOMPARE(rig.widget<QLineEdit>("serialStep")->text(), QString("0x01"));
  QCOMPARE(rig.widget<QLineEdit>("serialAddress")->text(), QString("0x08001FF0"));
  QCOMPARE(rig.widget<QLineEdit>("serialStart4")->text(), QString("0xC0000000"));
  // Ten characters hold 0x and eight hexadecimal digits, and also the ten digits of the largest
  // 32-bit number. Four are enough for 0x and the two digits of the step.
  QCOMPARE(rig.widget<QLineEdit>("serialStart1")->maxLength(), 10);
  QCOMPARE(rig.widget<QLineEdit>("serialStep")->maxLength(), 4);
  // These belong to functions that are off at the start and are enabled by "serialNumbers" or
  // "countLimitOn". The decimal display stays usable, since it just changes how the numbers are
  // written.
  for (const char* name : {"serialStart1", "serialStep", "serialAddress", "serialBigEndian", "pcSerialNumbers", "countLimit"})
    QVERIFY2(!rig.widget<QWidget>(name)->isEnabled(), name);
  QVERIFY(rig.widget<QWidget>("serialDecimal")->isEnabled());
  QCOMPARE(rig.widget<SpinField>("insertSettle")->fieldText(), QString("500"));
  QCOMPARE(rig.widget<SpinField>("powerOnDelay")->fieldText(), QString("100"));
  // 5.0V is checked as long as no chip is chosen. Choosing one moves the level to 3.3V, which is
  // why the start values in settingsGathered have no bit set for it.
  QVERIFY(rig.widget<QAbstractButton>("voltage1")->isChecked());
  QVERIFY(rig.widget<QAbstractButton>("reset0")->isChecked());
  QVERIFY(rig.widget<QAbstractButton>("powerOffAfterProgramming")->isChecked());
  QVERIFY(!rig.widget<QWidget>("programOtp")->isVisibleTo(&w));
  QVERIFY(!rig.widget<QWidget>("trimHscClock")->isVisibleTo(&w));
}

// Runs `answer` on the first modal dialog that opens while `action` runs; returns
// the dialog's class name ("" when none opened).
static QString AnswerModal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer) {
  // A modal dialog holds up `action` until it is closed, but its own event loop keeps timers
  // running. The timer therefore has to be started first, and `answer` must close the dialog, or
  // the call would not return.
  QString opened;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // Stopped before the answer is given, because answering can run further events and the timer
    // could otherwise answer the same dialog twice.
    poll.stop();
    opened = modal->metaObject()->className();
    answer(modal);
  });
  poll.start();
  action();
  return opened;
}

// The chip button, "Set Option Byte", About and Read Address open their dialogs,
// and what the dialogs answer reaches the console.
void MainWindowTest::dialogsFromTheWindow() {
  Rig rig;
  // OK is pressed without a choice being made, so the chip the dialog opens with is the one
  // selected: AT32F403CBT6.
  QString opened = AnswerModal([&] { rig.click("chipButton"); },
                               [](QWidget* d) { qobject_cast<ChipDialog*>(d)->okButton->click(); });
  QCOMPARE(opened, QString("ChipDialog"));
  QCOMPARE(rig.widget<QLineEdit>("chipNameEdit")->text(), QString("AT32F403CBT6"));
  QCOMPARE(rig.widget<QLabel>("flashSizeLabel")->text(), QString("128K"));
  QCOMPARE(rig.widget<QLabel>("otpSizeLabel")->text(), QString("NILL"));
  QCOMPARE(rig.linesContaining("Chip \"AT32F403CBT6\" has been selected!"), 1);
  QCOMPARE(rig.console.chip.chipSelected, uint8_t{1});

  // A copy from before the dialog. Cancel must leave the option bytes as they were.
  const auto optionBytes = rig.console.images.optionBytes;
  opened = AnswerModal([&] { rig.click("optionByteButton"); },
                       [](QWidget* d) { qobject_cast<OptionByteDialog*>(d)->cancelButton->click(); });
  QCOMPARE(opened, QString("OptionByteDialog"));
  QVERIFY(rig.console.images.optionBytes == optionBytes);

  opened = AnswerModal([&] { rig.trigger("about"); }, [](QWidget* d) { qobject_cast<AboutDialog*>(d)->okButton->click(); });
  QCOMPARE(opened, QString("AboutDialog"));

  rig.connect(1);
  opened = AnswerModal([&] { rig.trigger("readAddress"); },
                       [](QWidget* d) {
                         auto* dialog = qobject_cast<ReadAddressDialog*>(d);
                         dialog->addressEdit->setText("0x08000123");
                         dialog->okButton->click();
                       });
  QCOMPARE(opened, QString("ReadAddressDialog"));
  // The address is rounded down to the start of its row of 16 bytes: 0x08000123 becomes
  // 0x08000120.
  QCOMPARE(rig.console.values.readAddress, uint32_t{0x08000120});
  QCOMPARE(rig.console.channel(1).opKind, vx::OpKind::ReadAddress);
  QCOMPARE(rig.ports[0].written.size(), std::size_t{1});
  QCOMPARE(rig.boxes, QStringList());
}

// The real file dialogs: their filter lists as shown, the entry preselected, and the
// path and 1-based entry handed back.
void MainWindowTest::fileDialogs_data() {
  QTest::addColumn<int>("dialog");
  QTest::addColumn<QStringList>("shown");
  QTest::addColumn<int>("preselected");
  QTest::addColumn<int>("pick");
  QTest::addColumn<QString>("name");      // typed into the dialog
  QTest::addColumn<QString>("returned");  // file name handed back
  // The numbers count from 1 in the order of the list: entry 5 is selected when the dialog opens,
  // entry 3 is picked by the test, and 3 is what must come back.
  QTest::newRow("object file") << int(vx::FileDialog::ObjectFileOpen)
                               << QStringList{"All Files (*.*)", "All Binary Files (*.Bin)", "All Intel Hex Files (*.Hex)",
                                              "All Motorola Hex Files(*.S19)",
                                              "All Hex/Binary Files (*.Hex,*.S1*,*.Bin)", "ELF (*.elf;*.axf;*.out)"}
                               << 5 << 3 << "fw.hex" << "fw.hex";
  QTest::newRow("object file, ELF entry")
      << int(vx::FileDialog::ObjectFileOpen)
      << QStringList{"All Files (*.*)", "All Binary Files (*.Bin)", "All Intel Hex Files (*.Hex)",
                     "All Motorola Hex Files(*.S19)", "All Hex/Binary Files (*.Hex,*.S1*,*.Bin)",
                     "ELF (*.elf;*.axf;*.out)"}
      << 5 << 6 << "fw.AXF" << "fw.AXF";
  QTest::newRow("memory save") << int(vx::FileDialog::MemorySave)
                               << QStringList{"All Binary Files(*.BIN)", "Intel Hex Files(*.HEX)",
                                              "Motorola S-record Files(*.mot)"}
                               << 1 << 2 << "out.bin" << "out.bin";
  QTest::newRow("OTP data") << int(vx::FileDialog::OtpOpen)
                            << QStringList{"All Binary Files (*.Bin)", "All Object Files(*.S19,*.HEX)",
                                           "All Hex/Binary Files (*.HEX,*.S1*,*.Bin)", "ELF (*.elf;*.axf;*.out)"}
                            << 1 << 1 << "otp.BIN" << "otp.BIN";
  QTest::newRow("project open") << int(vx::FileDialog::ProjectOpen) << QStringList{"Vexlonxx Project Files(*.prj)"}
                                << 1 << 1 << "JOB.prj" << "JOB.prj";
  // A name typed without an extension gets .prj, although the entry shown says *.prjj. The files
  // themselves thus carry the extension that the open dialog lists.
  QTest::newRow("project save") << int(vx::FileDialog::ProjectSave) << QStringList{"Vexlonxx Project File(*.prjj)"}
                                << 1 << 1 << "job" << "job.prj";
}

void MainWindowTest::fileDialogs() {
  QFETCH(int, dialog);
  QFETCH(QStringList, shown);
  QFETCH(int, preselected);
  QFETCH(int, pick);
  QFETCH(QString, name);
  QFETCH(QString, returned);

  QTemporaryDir dir;
  // The names used in the open rows must exist, or the dialog would not accept them. The names to
  // be saved are not created, so no question about overwriting holds up the dialog.
  for (const char* file : {"fw.hex", "fw.AXF", "otp.BIN", "JOB.prj"}) {
    QFile f(dir.filePath(file));
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  Rig rig;
  rig.window->setWorkDir(dir.path());
  // Removes the rig's answer of a cancelled dialog, so that chooseFile opens the real one.
  rig.window->fileHook = nullptr;
  QStringList seen;
  int seenSelected = 0;
  QString title;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    // "fileTypeCombo" is the name Qt gives the filter box inside its own file dialog. A native
    // dialog of the desktop would have no such child, and the list and selection would then stay
    // empty and fail the comparison.
    auto* types = box->findChild<QComboBox*>("fileTypeCombo");
    for (int i = 0; types && i < types->count(); ++i) seen << types->itemText(i);
    seenSelected = types ? types->currentIndex() + 1 : 0;
    title = box->windowTitle();
    // The filter is chosen before the name, as a user would do it. A pick outside the list gives
    // an empty filter here and not a crash.
    box->selectNameFilter(box->nameFilters().value(pick - 1));
    box->selectFile(name);
    // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
    // through the base class still runs the file dialog's own checks.
    static_cast<QDialog*>(box)->accept();  // the OK of the dialog
  });
  poll.start();
  // Returns once the timer above has accepted the dialog, so the lists seen and the choice are
  // complete from here on.
  const auto choice = rig.window->chooseFile(static_cast<vx::FileDialog>(dialog));
  QVERIFY(choice.has_value());
  QCOMPARE(seen, shown);
  QCOMPARE(seenSelected, preselected);
  QCOMPARE(QFileInfo(QString::fromStdString(choice->path)).fileName(), returned);
  QCOMPARE(QFileInfo(QString::fromStdString(choice->path)).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
  QCOMPARE(choice->filterIndex, pick);
  if (dialog == int(vx::FileDialog::ProjectOpen)) QCOMPARE(title, QString("Open Vexlonxx Project File"));
  if (dialog == int(vx::FileDialog::ProjectSave)) QCOMPARE(title, QString("Save to Vexlonxx Project File"));
}

// Which names an entry lists: patterns without regard to letter case, "*.*" for all.
void MainWindowTest::filterPatterns_data() {
  QTest::addColumn<int>("dialog");
  QTest::addColumn<int>("entry");
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("listed");
  const int object = int(vx::FileDialog::ObjectFileOpen);
  QTest::newRow("all files, no extension") << object << 1 << "README" << true;
  QTest::newRow("binary, upper case") << object << 2 << "FW.BIN" << true;
  QTest::newRow("binary, lower case") << object << 2 << "fw.bin" << true;
  QTest::newRow("binary is not hex") << object << 2 << "fw.hex" << false;
  QTest::newRow("S19") << object << 4 << "fw.s19" << true;
  // The pattern *.S1* takes S1 and S19 but not S28, which the next row checks.
  QTest::newRow("S1 family") << object << 5 << "fw.S1" << true;
  QTest::newRow("S1 family, S28 no") << object << 5 << "fw.s28" << false;
  QTest::newRow("hex in the mixed entry") << object << 5 << "FW.Hex" << true;
  QTest::newRow("ELF .elf") << object << 6 << "fw.elf" << true;
  QTest::newRow("ELF .AXF") << object << 6 << "FW.AXF" << true;
  QTest::newRow("ELF .Out") << object << 6 << "fw.Out" << true;
  QTest::newRow("ELF entry, not .o") << object << 6 << "fw.o" << false;
  QTest::newRow("OTP ELF entry") << int(vx::FileDialog::OtpOpen) << 4 << "otp.ELF" << true;
  // Text and patterns of an entry can differ: this one reads *.prjj and lists .prj files. The
  // entry for .mot files below likewise lists S19 and not .mot.
  QTest::newRow("project save lists .prj") << int(vx::FileDialog::ProjectSave) << 1 << "job.PRJ" << true;
  QTest::newRow("project save, no .prjj") << int(vx::FileDialog::ProjectSave) << 1 << "job.prjj" << false;
  QTest::newRow("mot entry lists S19") << int(vx::FileDialog::MemorySave) << 3 << "out.S19" << true;
  QTest::newRow("mot entry, not .mot") << int(vx::FileDialog::MemorySave) << 3 << "out.mot" << false;
}

void MainWindowTest::filterPatterns() {
  QFETCH(int, dialog);
  QFETCH(int, entry);
  QFETCH(QString, file);
  QFETCH(bool, listed);
  const FileFilterSet set = FileFiltersFor(static_cast<vx::FileDialog>(dialog));
  // Gives the patterns of one entry, separated by blanks. The letter case is dealt with inside
  // them: the match below is case-sensitive, and still both FW.BIN and fw.bin must be found. The
  // wildcard has to fit the whole name, which keeps fw.o out of the ELF entry.
  const QString patterns = QtPatterns(set.entries.at(static_cast<std::size_t>(entry - 1)).patterns);
  bool matched = false;
  for (const QString& p : patterns.split(' '))
    matched = matched || QRegularExpression::fromWildcard(p, Qt::CaseSensitive).match(file).hasMatch();
  QCOMPARE(matched, listed);
}

namespace {

// The window and its dialogs in Chinese, as the window has always shown them.
QStringList ChineseWindowTexts() {
  QFile golden(VX_WINDOW_TEXTS_ZH);
  // The error is returned as if it were a text of the window. The comparison then fails and shows
  // it, where an empty list would look like a window without texts.
  if (!golden.open(QIODevice::ReadOnly)) return {"cannot read " VX_WINDOW_TEXTS_ZH};
  return QString::fromUtf8(golden.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Empty when the two are the same, else the lines of each that the other lacks.
QString TextsDiffer(const QStringList& shown, const QStringList& expected) {
  if (shown == expected) return {};
  // The lines are looked up one by one, so order and number do not matter to these two lists. If
  // both stay empty although the texts differ, the closing note says so.
  QStringList missing, extra;
  for (const QString& line : expected)
    if (!shown.contains(line)) missing << line;
  for (const QString& line : shown)
    if (!expected.contains(line)) extra << line;
  return "missing:\n" + missing.join('\n') + "\nnot expected:\n" + extra.join('\n') +
         (missing.isEmpty() && extra.isEmpty() ? "\n(the same lines, not as often)" : "");
}

}  // namespace

// Chinese, the default: every text as the window has always shown it, whatever the
// locale says.
void MainWindowTest::chineseTextsAsEver() {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Puts the locale back when the test is left, also when a failed check returns early. It belongs
  // to the whole program, and the tests that follow would otherwise run with the English one.
  const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
  Rig rig;
  // The dialog is made a child of the window, so its texts are collected along with the window's.
  // Declared after the rig, it is destroyed first and removes itself from its parent, which would
  // otherwise delete it a second time.
  ReadAddressDialog read(rig.console, rig.window.get());
  const QString differ = TextsDiffer(WidgetTexts(rig.window.get()), ChineseWindowTexts());
  QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

// The Language menu puts the window into English at once, and back into Chinese with
// every text as before; a translation that cannot be read leaves the language as it was.
void MainWindowTest::languageMenuSwitchesTheWindow() {
  Rig rig;
  ReadAddressDialog read(rig.console, rig.window.get());
  QVERIFY(rig.widget<QAction>("chineseLanguage")->isChecked());
  rig.trigger("englishLanguage");
  QCOMPARE(rig.boxes, QStringList());
  QCOMPARE(rig.console.language, vx::Language::English);
  QVERIFY(rig.widget<QAction>("englishLanguage")->isChecked());
  QVERIFY(!rig.widget<QAction>("chineseLanguage")->isChecked());
  QCOMPARE(rig.widget<QToolButton>("autoButton")->text(), QString("Auto"));
  QCOMPARE(rig.widget<QToolButton>("autoButton")->toolTip(), QString("Program, verify and write the option bytes"));
  // In tab texts a single & marks the short-cut letter; two of them show one.
  QCOMPARE(rig.widget<QTabWidget>("settingsPages")->tabText(1), QString("Count && Detection"));
  QCOMPARE(rig.widget<QGroupBox>("resetBox")->title(), QString("Reset signal (RESET)"));
  QCOMPARE(rig.widget<QAbstractButton>("channelButton3")->text(), QString("Unit 3"));
  QCOMPARE(rig.widget<QWidget>("offsetDialog")->windowTitle(), QString("Set BIN File Offset"));
  // This dialog was built before the switch. Its title shows that existing dialogs are translated
  // too, and not just those opened later.
  QCOMPARE(read.windowTitle(), QString("Specify Read Address"));
  QCOMPARE(rig.widget<QAction>("chineseLanguage")->text(), QString("Chinese"));

  rig.trigger("chineseLanguage");
  QCOMPARE(rig.console.language, vx::Language::Chinese);
  QString differ = TextsDiffer(WidgetTexts(rig.window.get()), ChineseWindowTexts());
  QVERIFY2(differ.isEmpty(), qPrintable(differ));

  QTemporaryDir empty;
  // An empty directory has no translation to load. The switch must then fail as a whole: a box
  // names the file looked for, and the language, the mark in the menu and each text stay Chinese.
  rig.window->setTranslationsDir(empty.path());
  rig.trigger("englishLanguage");
  QCOMPARE(rig.boxes.size(), qsizetype(1));
  QVERIFY2(rig.boxes.front().startsWith("error: ") && rig.boxes.front().contains(empty.filePath("vexlonart_en.qm")),
           qPrintable(rig.boxes.front()));
  QCOMPARE(rig.console.language, vx::Language::Chinese);
  QVERIFY(rig.widget<QAction>("chineseLanguage")->isChecked());
  differ = TextsDiffer(WidgetTexts(rig.window.get()), ChineseWindowTexts());
  QVERIFY2(differ.isEmpty(), qPrintable(differ));
}

// English: no Chinese character is left in any text of the window or its dialogs,
// nor in the texts it shows on the way (boxes, file dialogs, the bars' words).
void MainWindowTest::englishWindowHasNoChinese() {
  Rig rig;
  ReadAddressDialog read(rig.console, rig.window.get());
  // The result is the error text, and an empty one means that the switch succeeded.
  QCOMPARE(rig.window->chooseLanguage(vx::Language::English), QString());
  QStringList texts = WidgetTexts(rig.window.get());
  for (const vx::FileDialog dialog : {vx::FileDialog::ObjectFileOpen, vx::FileDialog::MemorySave,
                                      vx::FileDialog::OtpOpen, vx::FileDialog::ProjectOpen,
                                      vx::FileDialog::ProjectSave}) {
    const FileFilterSet set = FileFiltersFor(dialog);
    texts << "file dialog: " + set.title << set.qtFilters();
  }
  // Goes through the labels by number from the first to the last, so a label added between them is
  // checked without a change here. One added after Disconnected would need the limit moved.
  for (int label = int(vx::GaugeLabel::None); label <= int(vx::GaugeLabel::Disconnected); ++label)
    texts << "bar: " + GaugeBar::LabelText(vx::GaugeLabel(label));
  // Two channels are made busy because the question puts a separator between their numbers, which
  // has to be translated as well: ", " and not 、.
  rig.console.channel(2).busy = true;
  rig.console.channel(4).busy = true;
  texts << "exit question: " + rig.window->busyExitQuestion();
  QCOMPARE(rig.window->busyExitQuestion(),
           QString("Chip 2, 4 still in progress: exiting now leaves the unfinished chips as scrap.\nExit anyway?"));
  const QStringList chinese = ChineseLines(texts);
  QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));
  rig.window->chooseLanguage(vx::Language::Chinese);
}

// The console program in English is so from the start: the window and its dialogs are
// built on the console's texts in English, before any is shown.
void MainWindowTest::consoleProgramBuiltInItsLanguage() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The translation is loaded before the program is built, so its texts are English from the first
  // moment and no later switch is needed.
  QCOMPARE(UseWindowLanguage(vx::Language::English), QString());
  ConsoleProgram program({}, dir.filePath("records.sqlite"), vx::Language::English);
  QCOMPARE(program.console().language, vx::Language::English);
  const QStringList chinese = ChineseLines(WidgetTexts(&program.window()));
  QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));
}

// Provides main() with a QApplication, which the widgets need, and runs the tests of the class.
// The moc output is included below because a class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(MainWindowTest)
#include "test_ui.moc"
