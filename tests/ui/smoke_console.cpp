// The whole console on a real display (a virtual X server): four simulated units,
// a project named on the command line, Auto started by the Enter key. Every bar must
// end full and blue and the log must hold each chip's last success line; then a
// download, after which each unit programs two chips on its own, a refused file, the
// units' hang-up, and the other language chosen from the Language menu. The window
// is saved as console.png (and the main-flash page as console-flash.png). With
// VEXLONART_LANGUAGE=en the same in English, with no Chinese character in the window,
// the log or a box; the screenshots are then en-console.png and en-console-flash.png.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "chips/catalogue.h"
#include "core/console.h"
#include "core/null_view.h"
#include "files/project.h"
#include "platform/portdir.h"
#include "reachable.h"
#include "ui/console_program.h"
#include "ui/gauge_bar.h"
#include "ui/main_window.h"
#include "ui/read_address_dialog.h"
#include "ui/window_language.h"
#include "widget_texts.h"

#ifndef VX_SIM_PATH
#error "VX_SIM_PATH names the simulator"
#endif
#ifndef VX_SHOT_DIR
#error "VX_SHOT_DIR names where the screenshots go"
#endif

namespace {

// A small job: a 16 KB chip with a patterned image, saved as a project.
bool MakeProject(const QString& path) {
  auto console = std::make_unique<vx::Console>();
  vx::NullView view;
  console->view = &view;
  const std::string chip = "AT32F421G4U7";
  const auto at = vx::FindChip(chip);
  if (!at) return false;
  vx::ApplyChipSelection(*console, at->first, at->second, chip);
  vx::SetChipNameText(*console, chip);
  for (std::size_t i = 0; i < 16 * 1024; ++i) console->images.memory[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  console->values.imageLoaded = 1;
  console->values.fileStart = console->chip.flashStart;
  console->values.fileEnd = console->chip.flashEnd;
  console->controls.productNameText = "smoke.bin";
  return vx::SaveProject(*console, path.toStdString());
}

}  // namespace

class ConsoleSmokeTest : public QObject {
  Q_OBJECT

 private slots:
  void autoByEnterOnFourUnits();
};

void ConsoleSmokeTest::autoByEnterOnFourUnits() {
  QTemporaryDir work;
  QVERIFY(work.isValid());
  const QString portDir = work.filePath("ports");
  QVERIFY(QDir().mkpath(portDir));
  qputenv("VEXLONART_PORT_DIR", portDir.toLocal8Bit());
  QCOMPARE(QString::fromStdString(vx::SimulatedPortDir()), portDir);

  const QString project = work.filePath("JOB.prj");
  QVERIFY(MakeProject(project));

  QProcess sim;
  sim.setProcessChannelMode(QProcess::ForwardedChannels);
  // After a download each unit programs two chips on its own and reports them.
  sim.start(VX_SIM_PATH, {"--units", "4", "--quiet", "--standalone", "2", "--period", "50", "--port-dir", portDir});
  QVERIFY2(sim.waitForStarted(5000), "the simulator did not start");
  QTRY_COMPARE_WITH_TIMEOUT(QDir(portDir).entryList(QDir::System | QDir::NoDotAndDotDot).size(), 4, 10000);

  const std::optional<vx::Language> language = vx::ParseLanguage(qEnvironmentVariable("VEXLONART_LANGUAGE", "zh").toStdString());
  QVERIFY(language.has_value());
  const bool english = *language == vx::Language::English;
  QCOMPARE(UseWindowLanguage(*language), QString());

  QDir::setCurrent(work.path());
  {
    ConsoleProgram program({project}, {}, *language);
    MainWindow& window = program.window();
    vx::Console& console = program.console();
    QStringList boxes;
    window.boxHook = [&boxes](const QString& kind, const QString& text) { boxes << kind + ": " + text; };
    window.compareHook = [&boxes](const QString& text) {
      boxes << "compare: " + text;
      return vx::CompareAnswer::Abort;
    };

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int n = 1; n <= 4; ++n)
      QTRY_VERIFY2_WITH_TIMEOUT(console.channel(n).connected == 1, qPrintable(QString("unit %1 not found").arg(n)), 10000);
    // The project was loaded after the search, as if chosen in the open dialog.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), qsizetype(1), 5000);
    QCOMPARE(boxes, QStringList{"message: Project File Open Success!"});  // the same text in English
    boxes.clear();
    QCOMPARE(QString::fromStdString(console.chip.chipName), QString("AT32F421G4U7"));
    QCOMPARE(console.values.imageLoaded, uint8_t{1});

    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    QTest::keyClick(target, Qt::Key_Return);
    for (int n = 1; n <= 4; ++n) QCOMPARE(console.channel(n).busy, uint8_t{1});

    const auto allDone = [&console] {
      for (int n = 1; n <= 4; ++n)
        if (console.channel(n).busy) return false;
      return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allDone(), 30000);
    window.flushLog();
    QCOMPARE(boxes, QStringList());

    QStringList log;
    for (const std::string& line : console.infoLog) log << QString::fromStdString(line);
    for (int n = 1; n <= 4; ++n) {
      const QString success = (english ? QString("Chip %1: Option bytes written!") : QString("芯片%1 ：写Option Byte操作成功!")).arg(n);
      QVERIFY2(log.filter(success).size() == 1, qPrintable("no success line for chip " + QString::number(n) + "\n" + log.join('\n')));
      auto* bar = window.findChild<QProgressBar*>(QString("gauge%1").arg(n));
      QVERIFY(bar);
      QVERIFY(bar->isEnabled());
      QCOMPARE(bar->value(), bar->maximum());
      QCOMPARE(static_cast<GaugeBar*>(bar)->fillColor(), GaugeBar::kBlue);
      QCOMPARE(console.channel(n).gauge.color, vx::GaugeColor::Blue);
      QCOMPARE(bar->text(), english ? QString("Succeeded") : QString("操作成功"));
    }
    // Whatever the screen and its scale, each of the bar's texts fits it, at its
    // widest (a full bar that works).
    {
      auto* bar = window.findChild<GaugeBar*>("gauge1");
      for (int label = int(vx::GaugeLabel::None); label <= int(vx::GaugeLabel::Disconnected); ++label) {
        bar->setLabel(vx::GaugeLabel(label));
        QVERIFY2(bar->textFits(), qPrintable(bar->text() + " does not fit " + QString::number(bar->width())));
      }
      window.gaugeChanged(1);
    }

    // Whatever the screen and its scale (QT_SCALE_FACTOR), the window fits it and every
    // control can be scrolled to.
    const QStringList unreachable = UnreachableControls(window);
    QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable.join(", ")));

    QTest::qWait(100);  // let the last repaint through
    const qreal scale = window.devicePixelRatio();
    const QString shots = QString(VX_SHOT_DIR) + (scale > 1 ? QString("/scale%1-").arg(scale) : QString("/")) +
                          qEnvironmentVariable("VX_SHOT_PREFIX") + (english ? "en-" : "");
    QVERIFY(window.grab().save(shots + "console.png"));
    auto* pages = window.findChild<QTabWidget*>("pages");
    pages->setCurrentIndex(1);
    QTest::qWait(50);
    QVERIFY(window.grab().save(shots + "console-flash.png"));
    pages->setCurrentIndex(0);

    // No text is cut off: on each settings page (saved as console-settings1.png and
    // console-settings2.png beside the first one in console.png) and in each dialog
    // (dialog-NAME.png).
    QStringList clipped = ClippedTexts(&window);
    auto* settings = window.findChild<QTabWidget*>("settingsPages");
    for (int sub = 1; sub < settings->count(); ++sub) {
      settings->setCurrentIndex(sub);
      QTest::qWait(50);
      clipped << ClippedTexts(&window);
      QVERIFY(window.grab().save(shots + QString("console-settings%1.png").arg(sub)));
    }
    settings->setCurrentIndex(0);
    ReadAddressDialog readAddress(console, &window);
    QList<QDialog*> dialogs = window.findChildren<QDialog*>();
    for (QDialog* dialog : dialogs) {
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog));
      QTest::qWait(50);
      clipped << ClippedTexts(dialog);
      QVERIFY(dialog->grab().save(shots + "dialog-" + dialog->objectName() + ".png"));
      dialog->hide();
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));

    // A download, and the units then program two chips each on their own: counted
    // from their reports.
    window.findChild<QToolButton*>("downloadButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(console.values.totalOk == 8, 15000);
    QCOMPARE(console.values.totalNg, 0u);
    for (int n = 1; n <= 4; ++n) QCOMPARE(console.channel(n).passCount, 2u);
    QCOMPARE(boxes, QStringList());

    // A file that is refused is named in a box; units that go away hang up, and each
    // bar says so.
    const QString refused = work.filePath("refused.hex");
    {
      QFile file(refused);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(":10000000not a record\r\n");
    }
    window.fileHook = [&refused](vx::FileDialog) {
      return std::optional<vx::FileChoice>(vx::FileChoice{refused.toStdString(), 3});
    };
    window.findChild<QToolButton*>("loadButton")->click();
    QCOMPARE(boxes.size(), qsizetype(1));
    QVERIFY2(boxes.front().contains("refused.hex"), qPrintable(boxes.front()));
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    for (int n = 1; n <= 4; ++n) {
      QTRY_VERIFY_WITH_TIMEOUT(!console.channel(n).connected, 5000);
      QCOMPARE(window.findChild<QProgressBar*>(QString("gauge%1").arg(n))->text(),
               GaugeBar::LabelText(vx::GaugeLabel::Disconnected));
    }
    QCOMPARE(GaugeBar::LabelText(vx::GaugeLabel::Disconnected), english ? QString("Disconnected") : QString("已断开"));
    window.flushLog();

    // In English, no Chinese is left in any text of the window or its dialogs, nor in
    // the log or the boxes.
    if (english) {
      QStringList chinese = ChineseLines(WidgetTexts(&window));
      for (const std::string& line : console.infoLog) chinese << ChineseLines({QString::fromStdString(line)});
      chinese << ChineseLines(boxes);
      QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));
    }

    // The other language from the Language menu while the console runs: the window
    // takes the new texts at once, every control stays reachable and no text is cut
    // off (switched-console.png).
    window.findChild<QAction*>(english ? "chineseLanguage" : "englishLanguage")->trigger();
    QCOMPARE(console.language, english ? vx::Language::Chinese : vx::Language::English);
    QTest::qWait(100);
    QVERIFY(window.grab().save(shots + "switched-console.png"));
    const QStringList unreachableSwitched = UnreachableControls(window);
    QVERIFY2(unreachableSwitched.isEmpty(), qPrintable(unreachableSwitched.join(", ")));
    QStringList clippedSwitched = ClippedTexts(&window);
    for (int sub = 1; sub < settings->count(); ++sub) {
      settings->setCurrentIndex(sub);
      QTest::qWait(50);
      clippedSwitched << ClippedTexts(&window);
    }
    settings->setCurrentIndex(0);
    QVERIFY2(clippedSwitched.isEmpty(), qPrintable(clippedSwitched.join('\n')));
    if (!english) {
      const QStringList chinese = ChineseLines(WidgetTexts(&window));
      QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join('\n')));
    }

    window.close();
    // Closing wrote the exit log (the run logged far more than six lines).
    QCOMPARE(QDir(work.filePath("Log")).entryList(QDir::Files).size(), 1);
  }

  QCOMPARE(QDir(portDir).entryList(QDir::System | QDir::NoDotAndDotDot).size(), 0);
}

QTEST_MAIN(ConsoleSmokeTest)
#include "smoke_console.moc"
