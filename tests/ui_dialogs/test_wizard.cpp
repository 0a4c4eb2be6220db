// The option-byte wizard, driven through its widgets.
//
// The edge cases are scripts: steps separated by ";". Outside the window:
// "set N=HH" writes image byte N, "open" opens the window. Inside it:
//   click NAME        left click on a button
//   left NAME         left press on a bit panel
//   right NAME        right click on a bit panel (opens the pop-up menu)
//   menu TEXT         click the pop-up entry with that text
//   choose NAME I     pick item I of a choice box from its list
//   type NAME TEXT    select the box's text and type TEXT key by key
//   keys NAME TEXT    type TEXT at the end of the box, without selecting
//   backspace NAME    one backspace at the end of the box
//   check WHAT        expectation, see expect()
//   ok | cancel | esc | close   closes the window (close is the title-bar box)
// Expectations: "bN=HH" image byte N, "NAME=TEXT" a widget's text, "NAME=checked"
// or "NAME=unchecked" a radio button, "image=defaults" the whole image.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QtTest>

#include <algorithm>
#include <array>

#include "chips/catalogue.h"
#include "chips/optionbytes.h"
#include "chips/wizard.h"
#include "core/console.h"
#include "tests/ui_dialogs/dialog_driver.h"
#include "ui/option_byte_dialog.h"

namespace {

// Positions in vx::ChipCatalogue(), both counted from 0: the series first, then the chip within
// that series. {2, 8} is the ninth chip of the third series.
struct ChipPick {
  int series;
  int index;
};

// Neither index is range-checked, so a pick must exist in the catalogue. The defaults are written
// after the selection, so a script starts from the default image with its chip already chosen.
void chooseChip(vx::Console& console, ChipPick pick) {
  const auto& s = vx::ChipCatalogue()[static_cast<std::size_t>(pick.series)];
  vx::ApplyChipSelection(console, pick.series, pick.index, s.chips[static_cast<std::size_t>(pick.index)]);
  vx::ResetAt32Defaults(console);
}

// Resets a fresh console on each call, so the expected image cannot be affected by what the script
// did to the console under test. No chip is selected here.
std::array<uint8_t, vx::kOptionByteImageSize> at32Defaults() {
  vx::Console c;
  vx::ResetAt32Defaults(c);
  return c.images.optionBytes;
}

// Pads to two digits and uses capitals, so 5 gives "05" and 251 gives "FB". Byte values in a
// script's checks must be written the same way, because they are compared as text.
QString hex2(int v) { return QString("%1").arg(v, 2, 16, QChar('0')).toUpper(); }

// Plays one script against one dialog. run() splits it into steps and handles those outside the
// window; session() plays one opening through act(), and expect() does the checks. The first
// failure message is kept for the test to report.
class Runner {
 public:
  Runner(vx::Console& console, OptionByteDialog& dialog) : console_(console), dialog_(dialog) {}

  // Runs the whole script; returns false after the first failed step.
  bool run(const QString& script) {
    // Steps between "open" and the closing step are only collected here. They have to be played
    // from within exec(), which does not return until the window closes.
    QStringList inside;
    for (QString step : script.split(';', Qt::SkipEmptyParts)) {
      step = step.trimmed();
      if (!open_) {
        if (step.startsWith("set ")) {
          // The byte number is decimal and the value hexadecimal: "set 20=3C" puts 0x3C into byte
          // 20. The matching complement byte is not touched, so a script can set up a pair that
          // does not agree.
          const QStringList kv = step.mid(4).split('=');
          console_.images.optionBytes[static_cast<std::size_t>(kv[0].toInt())] =
              static_cast<uint8_t>(kv[1].toInt(nullptr, 16));
        } else if (step == "open") {
          open_ = true;
          inside.clear();
        } else if (step.startsWith("check ")) {
          if (!expect(step.mid(6))) return false;
        } else {
          return fail("step outside the window: " + step);
        }
        continue;
      }
      // The closing step is collected too, since session() must perform it. Any step after it
      // counts as outside the window until the next "open".
      inside << step;
      if (step == "ok" || step == "cancel" || step == "esc" || step == "close") {
        open_ = false;
        if (!session(inside)) return false;
      }
    }
    // Without a closing step the collected steps were never played, so the script must fail here
    // instead of passing with its checks unexecuted.
    if (open_) return fail("the script leaves the window open");
    return true;
  }

  QString failure() const { return failure_; }

 private:
  bool fail(const QString& why) {
    // Keeps the first message, which is nearest the cause; later failures while unwinding do not
    // replace it. Returning false lets callers write "return fail(...)".
    if (failure_.isEmpty()) failure_ = why;
    return false;
  }

  template <typename T>
  T* widget(const QString& name) {
    // Finds by object name and type together, so a widget of another type with the same name
    // counts as missing. The failure is already recorded when null comes back.
    T* w = dialog_.findChild<T*>(name);
    if (!w) fail("no widget " + name);
    return w;
  }

  bool session(const QStringList& steps) {
    ModalRun modal;
    bool ok = true;
    // The callback has to be registered before exec(), which blocks. It may capture locals by
    // reference because exec() runs inside this function.
    whenModal(
        [&](QDialog*) {
          for (const QString& s : steps) {
            if (!act(s)) {
              ok = false;
              return;
            }
          }
        },
        &modal);
    dialog_.exec();
    // The order matters: if the callback never ran, ok is still true, so this case has to be
    // tested first. A failed step comes next, as it explains why the window was left open.
    if (!modal.reached) return fail("the window did not open");
    if (!ok) return false;
    if (modal.leftOpen) return fail("the window stayed open after: " + steps.join("; "));
    return true;
  }

  bool act(const QString& step) {
    const QString verb = step.section(' ', 0, 0);
    const QString name = step.section(' ', 1, 1);
    // Takes everything from the third word on, so typed text may contain spaces. After trimming,
    // "type hid2 ;" has no third word and types an empty text. A menu entry is matched on the
    // second word alone.
    const QString arg = step.section(' ', 2);
    if (verb == "click") {
      auto* b = widget<QAbstractButton>(name);
      if (!b) return false;
      // A radio button reacts on its circle and caption, not on the empty rest of its row.
      const QPoint at = qobject_cast<QRadioButton*>(b) ? QPoint(8, b->height() / 2) : b->rect().center();
      QTest::mouseClick(b, Qt::LeftButton, {}, at);
    } else if (verb == "left" || verb == "right") {
      auto* p = widget<QLabel>(name);
      if (!p) return false;
      QTest::mouseClick(p, verb == "left" ? Qt::LeftButton : Qt::RightButton);
    } else if (verb == "menu") {
      // The menu has to be open already from an earlier "right" step. The click goes to the
      // entry's own rectangle, as a user's would, instead of triggering the action directly.
      QMenu* menu = dialog_.bitMenu;
      if (!menu->isVisible()) return fail("the pop-up menu is not open");
      const QList<QAction*> actions = menu->actions();
      auto it = std::find_if(actions.begin(), actions.end(), [&](QAction* a) { return a->text() == name; });
      if (it == actions.end()) return fail("no pop-up entry " + name);
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(*it).center());
    } else if (verb == "choose") {
      auto* box = widget<QComboBox>(name);
      if (!box) return false;
      // Which choice box is on screen depends on the chip, so a script must not operate one the
      // user could not see.
      if (!box->isVisible()) return fail(name + " is hidden");
      box->showPopup();
      QAbstractItemView* view = box->view();
      // Rows count from 0: "choose eopbF413Choice 1" takes the second entry, the 0xFD one.
      // visualRect() is in viewport coordinates, so the viewport gets the click.
      const QModelIndex index = view->model()->index(arg.toInt(), 0);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    } else if (verb == "type") {
      auto* e = widget<QLineEdit>(name);
      if (!e) return false;
      typeInto(e, arg);
    } else if (verb == "keys" || verb == "backspace") {
      auto* e = widget<QLineEdit>(name);
      if (!e) return false;
      e->setFocus();
      // Moves the cursor to the end without selecting, so keys are appended and a backspace
      // removes just the last character.
      e->end(false);
      if (verb == "keys") QTest::keyClicks(e, arg);
      else QTest::keyClick(e, Qt::Key_Backspace);
    } else if (verb == "check") {
      return expect(step.mid(6));
    } else if (verb == "ok") {
      QTest::mouseClick(dialog_.okButton, Qt::LeftButton);
    } else if (verb == "cancel") {
      QTest::mouseClick(dialog_.cancelButton, Qt::LeftButton);
    } else if (verb == "esc") {
      QTest::keyClick(&dialog_, Qt::Key_Escape);
    } else if (verb == "close") {
      dialog_.close();
    } else {
      return fail("unknown step " + step);
    }
    // True means the input was delivered, not that it had an effect; a script needs a "check" step
    // for that.
    return true;
  }

  // Expectations are separated by spaces, so an expected text cannot contain one. Only the first
  // "=" separates name from value: "data0Bit3=Bit3=1" expects the text "Bit3=1" in data0Bit3.
  bool expect(const QString& what) {
    for (const QString& e : what.split(' ', Qt::SkipEmptyParts)) {
      const QString key = e.section('=', 0, 0);
      const QString want = e.section('=', 1);
      QString got;
      if (key == "image") {
        if (want != "defaults") return fail("unknown image expectation " + want);
        if (console_.images.optionBytes != at32Defaults()) return fail("image differs from the defaults");
        continue;
      }
      // The digit test keeps widget names that start with b, such as btopt0, out of this branch.
      // The number is decimal, so b16 is image byte 16.
      if (key.size() > 1 && key[0] == 'b' && key[1].isDigit()) {
        got = hex2(console_.images.optionBytes[static_cast<std::size_t>(key.mid(1).toInt())]);
      } else if (auto* r = dialog_.findChild<QRadioButton*>(key)) {
        got = r->isChecked() ? "checked" : "unchecked";
      } else if (auto* l = dialog_.findChild<QLabel*>(key)) {
        got = l->text();
      } else if (auto* le = dialog_.findChild<QLineEdit*>(key)) {
        got = le->text();
      } else {
        return fail("no widget " + key);
      }
      if (got != want) return fail(QString("%1: got %2, expected %3").arg(key, got, want));
    }
    return true;
  }

  vx::Console& console_;
  OptionByteDialog& dialog_;
  bool open_ = false;
  QString failure_;
};

QStringList captionsTopToBottom(const OptionByteDialog& dialog) {
  QList<QLabel*> panels;
  for (QLabel* l : dialog.findChildren<QLabel*>()) {
    // The caption panels are the white ones on the left.
    if (l->autoFillBackground() && l->palette().color(QPalette::Window) == Qt::white) panels << l;
  }
  // findChildren() does not follow the screen layout, so the panels are sorted by height. y() is
  // relative to the parent, which means the order holds for panels sharing one parent.
  std::sort(panels.begin(), panels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
  QStringList texts;
  for (QLabel* l : panels) {
    if (l->isVisibleTo(&dialog)) texts << l->text();
  }
  return texts;
}

}  // namespace

// Lets ChipPick travel through the QVariant-based test table of addColumn and QFETCH. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(ChipPick)

class WizardTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test pairs a slot with its "_data" slot by name, so the two must be renamed together.
  void edgeCases_data();
  void edgeCases();
  void layoutOfTheFullWindow();
  void shortenedWindow_data();
  void shortenedWindow();
};

// One row per script. Adjacent string literals are joined as they stand, so a script continued on
// the next line needs its ";" before the break. Image bytes come in pairs, a value and its
// complement: FB is followed by 04.
void WizardTest::edgeCases_data() {
  QTest::addColumn<ChipPick>("chip");
  QTest::addColumn<QString>("script");
  const ChipPick f403{0, 0}, f403a{1, 0}, f413{2, 8}, f415{3, 0}, f421{4, 21};

  QTest::newRow("OK after a chip change keeps the defaults")
      << f403 << "open; check readProtectionOff=checked rdpValue=0xA5 data0Value=0xFF hid0=FF; ok; check image=defaults";
  // The radio button changes the image at once, 00 with complement FF, while the window is still
  // open. Cancel must then bring back A5 and 5A.
  QTest::newRow("enable read-out protection, then Cancel")
      << f403 << "open; click readProtectionOn; check b0=00 b1=FF rdpValue=0x00 readProtectionOff=unchecked; cancel;"
                 "check b0=A5 b1=5A image=defaults";
  // 0xFB is 0xFF with bit 2 cleared, and its complement is 04.
  QTest::newRow("Escape is Cancel")
      << f413 << "open; click resetOnStandby; check b2=FB b3=04 userValue=0xFB; esc; check image=defaults";
  // Clearing bit 3 takes 0x08 from 0xFF, leaving 0xF7 with complement 08.
  QTest::newRow("bit 3 of Data 0 set to 0 from the pop-up")
      << f403 << "open; check data0Bit3=Bit3=1; right data0Bit3; menu 0; check data0Value=0xF7 data0Bit3=Bit3=0 b4=F7 b5=08; ok;"
                 "check b4=F7 b5=08";
  // Clearing bits 7 and 6 gives 0x3F, and setting bit 7 again gives 0xBF with complement 40. Data
  // 1 must stay 0xFF although its panel was pressed first.
  QTest::newRow("the last pressed panel is the one the pop-up sets")
      << f421 << "open; left data1Bit0; right wrp3Bit7; menu 0; right wrp3Bit6; menu 0; right wrp3Bit7; menu 1;"
                 "check wrp3Value=0xBF wrp3Bit7=Bit7=1 wrp3Bit6=Bit6=0 data1Value=0xFF; ok; check b14=BF b15=40 b6=FF";
  // Stop clears bit 1, the watchdog and btopt0 clear bits 0 and 3 between them, and standby clears
  // bit 2 and sets it again. That leaves 0xF4, complement 0B.
  QTest::newRow("user-byte radio buttons")
      << f415 << "open; click resetOnStop; click hardwareWatchdog; click btopt0; click resetOnStandby; click noResetOnStandby;"
                 "check userValue=0xF4; ok; check b2=F4 b3=0B";
  QTest::newRow("radio selections persist between openings")
      << f403 << "open; click resetOnStop; ok; open; check resetOnStop=checked noResetOnStop=unchecked userValue=0xFD; ok;"
                 "check b2=FD b3=02";
  QTest::newRow("AT32F413: 0xFD item of eopbF413Choice")
      << f413 << "open; choose eopbF413Choice 1; check eopbValue=0xFD; ok; check b16=FD b17=02";
  // The bytes are checked before OK as well, because a choice is written to the image immediately.
  QTest::newRow("AT32F403A: first item of eopbF403Choice")
      << f403a << "open; choose eopbF403Choice 0; check eopbValue=0xFE b16=FE b17=01; ok; check b16=FE b17=01";
  // hid0 goes from FF to F, refuses g and #, and is stored as 0F. The empty hid2 is stored as 00.
  // key7 is full with two digits, so the extra 0 is dropped. Byte 22 still reads FF before OK,
  // since the boxes are written only then.
  QTest::newRow("hex boxes: filtered keys, one digit, a5, empty, key box")
      << f403 << "open; backspace hid0; keys hid0 g#; check hid0=F; type hid1 a5; type hid2 ;"
                 "type key7 7f; keys key7 0; check key7=7f b22=FF; ok;"
                 "check b20=0F b21=F0 b22=A5 b23=5A b24=00 b25=FF b26=FF b27=00 b46=7F b47=80";
  QTest::newRow("Cancel drops the box edits")
      << f403 << "open; type hid3 12; cancel; check b26=FF; open; check hid3=FF; ok";
  // Unlike Cancel, the close box does not restore the image: bytes 0 and 1 keep 00 and FF, while
  // the 11 typed into hid0 is lost.
  QTest::newRow("close box keeps immediate changes and drops box edits")
      << f403 << "open; click readProtectionOn; type hid0 11; close; check b0=00 b1=FF b20=FF; open; check hid0=FF; ok";
  // Bytes 21 and 33 start out not matching their partners. OK recomputes them, 3C giving C3 and 5A
  // giving A5, even though this series does not show the boxes.
  QTest::newRow("AT32F415: hidden boxes still rewrite their pairs on OK")
      << f415 << "set 20=3C; set 21=00; set 32=5A; set 33=5A; open; check hid0=3C; ok; check b20=3C b21=C3 b32=5A b33=A5";
  // The first opening leaves Disable selected. When 0xCC then moves the selection to Enable, that
  // change itself writes 00 and FF.
  QTest::newRow("RDP 0xCC shown while Disable was selected becomes 0x00")
      << f403 << "open; ok; set 0=CC; open; check readProtectionOn=checked rdpValue=0x00 b0=00 b1=FF; ok";
  // Here the first opening has already moved the selection to Enable. The second one changes no
  // button, so 0xCC stays in the image, and so it does after the extra click.
  QTest::newRow("clicking the selected button again does nothing")
      << f403 << "set 0=CC; open; ok; set 0=CC; open; check rdpValue=0xCC; click readProtectionOn;"
                 "check readProtectionOn=checked b0=CC; ok; check b0=CC";
}

void WizardTest::edgeCases() {
  QFETCH(ChipPick, chip);
  QFETCH(QString, script);
  // Each row gets its own console and dialog, so no selection or image byte carries over from the
  // row before.
  vx::Console console;
  chooseChip(console, chip);
  OptionByteDialog dialog(console, nullptr);
  Runner runner(console, dialog);
  QVERIFY2(runner.run(script), qPrintable(runner.failure()));
}

void WizardTest::layoutOfTheFullWindow() {
  vx::Console console;
  chooseChip(console, {0, 0});
  OptionByteDialog dialog(console, nullptr);
  ModalRun modal;
  QStringList captions, bitOrder, hints, f403Items, f413Items;
  // The flags start as the opposite of what is expected, so a callback that never ran cannot pass.
  bool hidShown = false, keysShown = false, f403Shown = false, f413Shown = true;
  int okTop = 0, keysBottom = 0;
  // isVisible() holds only while the window is shown, so the state is copied out here and compared
  // after exec(). A failing QCOMPARE in the callback would return before OK is clicked.
  whenModal(
      [&](QDialog*) {
        captions = captionsTopToBottom(dialog);
        QList<QLabel*> row;
        for (int bit = 7; bit >= 0; --bit) row << dialog.findChild<QLabel*>(QString("wrp2Bit%1").arg(bit));
        // The panels are collected by name from bit 7 down, then sorted by position, so the
        // comparison tests the order on screen.
        std::sort(row.begin(), row.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
        for (QLabel* p : row) bitOrder << p->objectName();
        for (const auto& r : dialog.bitLabels)
          for (QLabel* p : r) hints << p->toolTip();
        for (int i = 0; i < dialog.eopbF403Choice->count(); ++i)
          f403Items << dialog.eopbF403Choice->itemText(i);
        for (int i = 0; i < dialog.eopbF413Choice->count(); ++i)
          f413Items << dialog.eopbF413Choice->itemText(i);
        hidShown = dialog.hidPanel->isVisible();
        keysShown = dialog.bankKeyPanel->isVisible();
        f403Shown = dialog.eopbF403Choice->isVisible();
        f413Shown = dialog.eopbF413Choice->isVisible();
        okTop = dialog.okButton->mapTo(&dialog, QPoint(0, 0)).y();
        keysBottom = dialog.bankKeyPanel->geometry().bottom();
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
      },
      &modal);
  dialog.exec();
  QVERIFY(modal.reached && !modal.leftOpen);
  QCOMPARE(dialog.windowTitle(), QString("Config AT32xx Option Byte Wizard"));
  QCOMPARE(captions, QStringList({"RDP", "nRST_STDBY", "nRST_STOP", "WDG_SW", "BTOPT", "Data 0", "Data 1", "WRP0",
                                  "WRP1", "WPR2", "WPR3", "EOPB0"}));
  QCOMPARE(bitOrder, QStringList({"wrp2Bit7", "wrp2Bit6", "wrp2Bit5", "wrp2Bit4", "wrp2Bit3", "wrp2Bit2", "wrp2Bit1",
                                  "wrp2Bit0"}));
  // Six rows of eight bits: Data 0, Data 1 and the four write-protection bytes. The same count for
  // the hint text shows that no panel lacks it.
  QCOMPARE(hints.size(), 48);
  QCOMPARE(hints.count(QString::fromUtf8("用鼠标右键进行设定")), 48);
  QCOMPARE(f403Items, QStringList({QString::fromUtf8("0xFE : 片上内存为224K字节"),
                                   QString::fromUtf8("0xFF : 片上内存为96K字节")}));
  // These entries use a full-width colon, unlike the two above, and the comparison is exact.
  QCOMPARE(f413Items, QStringList({QString::fromUtf8("0xFC ：片上SRAM 64K 字节"),
                                   QString::fromUtf8("0xFD ：片上SRAM 16K 字节"),
                                   QString::fromUtf8("0xFE ：片上SRAM 64K 字节"),
                                   QString::fromUtf8("0xFF ：片上SRAM 32K 字节")}));
  QVERIFY(hidShown && keysShown && f403Shown && !f413Shown);
  QVERIFY(okTop > keysBottom);
  QCOMPARE(dialog.bitMenu->actions().size(), 2);
  for (int i = 0; i < 4; ++i) QCOMPARE(dialog.hidEdits[static_cast<std::size_t>(i)]->maxLength(), 2);
  for (int i = 0; i < 8; ++i) QCOMPARE(dialog.keyEdits[static_cast<std::size_t>(i)]->maxLength(), 2);
  QStringList labels;
  for (QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
  QVERIFY(labels.contains("HID0 : ") && labels.contains("HID3 : "));
  QVERIFY(labels.contains("BANK3KEY0 : ") && labels.contains("BANK3KEY7 : "));
}

void WizardTest::shortenedWindow_data() {
  QTest::addColumn<ChipPick>("chip");
  QTest::addColumn<bool>("shortened");
  QTest::addColumn<bool>("hid");
  QTest::addColumn<bool>("keys");
  QTest::addColumn<bool>("eopb0");
  QTest::newRow("AT32F415") << ChipPick{3, 2} << true << false << false << false;
  QTest::newRow("AT32F421") << ChipPick{4, 0} << true << false << false << false;
  // This chip has no HID panel, yet the window keeps its full height because the key panel below
  // is still needed.
  QTest::newRow("AT32F403A keeps the full height") << ChipPick{1, 4} << false << false << true << true;
  QTest::newRow("AT32F413") << ChipPick{2, 0} << false << true << true << true;
}

// The same window object serves one chip after another: it shortens for the
// AT32F415 and AT32F421 series and grows back for the others.
void WizardTest::shortenedWindow() {
  QFETCH(ChipPick, chip);
  QFETCH(bool, shortened);
  QFETCH(bool, hid);
  QFETCH(bool, keys);
  QFETCH(bool, eopb0);
  vx::Console console;
  // Built before a chip is chosen and used for all three openings, so the layout has to follow the
  // chip at each opening.
  OptionByteDialog dialog(console, nullptr);
  auto open = [&](ChipPick pick, int* height, int* gapBelowWpr3, QStringList* captions, bool* panels) {
    chooseChip(console, pick);
    ModalRun modal;
    whenModal(
        [&](QDialog*) {
          *height = dialog.height();
          const int wpr3Bottom = dialog.rowValues[5]->geometry().bottom();
          *gapBelowWpr3 = dialog.okButton->mapTo(&dialog, QPoint(0, 0)).y() - wpr3Bottom;
          *captions = captionsTopToBottom(dialog);
          panels[0] = dialog.hidPanel->isVisible();
          panels[1] = dialog.bankKeyPanel->isVisible();
          panels[2] = dialog.eopbCaption->isVisible() && dialog.eopbValue->isVisible();
          QTest::mouseClick(dialog.okButton, Qt::LeftButton);
        },
        &modal);
    dialog.exec();
    // A failure here returns from the lambda only; the test function goes on.
    QVERIFY(modal.reached && !modal.leftOpen);
  };
  int fullHeight = 0, fullGap = 0, height = 0, gap = 0;
  QStringList captions;
  bool panels[3] = {};
  // Measures the full window first, as the reference for height and gap. The next call overwrites
  // captions and panels with those of the chip under test.
  open({0, 0}, &fullHeight, &fullGap, &captions, panels);
  open(chip, &height, &gap, &captions, panels);
  QCOMPARE(panels[0], hid);
  QCOMPARE(panels[1], keys);
  QCOMPARE(panels[2], eopb0);
  QCOMPARE(captions.last(), QString(eopb0 ? "EOPB0" : "WPR3"));
  if (shortened) {
    QVERIFY2(height < fullHeight, qPrintable(QString("%1 vs %2").arg(height).arg(fullHeight)));
    // The gap from the WPR3 row to the OK button shows that the button moved up with the shorter
    // window, neither covering the row nor leaving the empty space behind.
    QVERIFY2(gap > 0 && gap < 40, qPrintable(QString("gap %1").arg(gap)));
  } else {
    QCOMPARE(height, fullHeight);
    QCOMPARE(gap, fullGap);
  }
  // And back to a full window.
  open({0, 0}, &height, &gap, &captions, panels);
  QCOMPARE(height, fullHeight);
}

// Supplies a main() with the QApplication that widgets need. The moc include has to follow because
// the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(WizardTest)
#include "test_wizard.moc"
