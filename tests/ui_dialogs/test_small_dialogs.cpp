// The BIN offset dialog, the read-address dialog and the About box.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QtTest>

#include "core/console.h"
#include "tests/ui_dialogs/dialog_driver.h"
#include "ui/about_dialog.h"
#include "ui/offset_dialog.h"
#include "ui/read_address_dialog.h"
#include "ui/spin_field.h"

class SmallDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void binOffsetShowsTextsAndReturnsEditOnOk();
  void binOffsetClosedWithoutOkGivesNothing_data();
  void binOffsetClosedWithoutOkGivesNothing();
  void readAddressShowsTextsAndValues_data();
  void readAddressShowsTextsAndValues();
  void readAddressLengthIsPulledIntoRange_data();
  void readAddressLengthIsPulledIntoRange();
  void readAddressLengthStepsBySixteen();
  void readAddressCloseBoxIsNotOk();
  void aboutBox();
};

void SmallDialogsTest::binOffsetShowsTextsAndReturnsEditOnOk() {
  vx::Console console;
  OffsetDialog dialog(console, nullptr);
  ModalRun run;
  QString caption, label, shown;
  whenModal(
      [&](QDialog* d) {
        caption = d->windowTitle();
        label = dialog.promptLabel->text();
        shown = dialog.offsetEdit->text();
        typeInto(dialog.offsetEdit, "0x08008004");
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
      },
      &run);
  std::optional<std::string> answer = dialog.ask("0x08000000");
  QVERIFY(run.reached);
  QVERIFY(!run.leftOpen);
  QCOMPARE(caption, QString::fromUtf8("设置BIN文件偏移地址"));
  QCOMPARE(label, QString::fromUtf8("设置BIN文件偏移地址：      "));
  QCOMPARE(shown, QString("0x08000000"));
  QVERIFY(answer.has_value());
  QCOMPARE(QString::fromStdString(*answer), QString("0x08008004"));

  // The next opening shows what it is given, not the last edit.
  whenModal([&](QDialog*) {
        shown = dialog.offsetEdit->text();
        QTest::keyClick(dialog.offsetEdit, Qt::Key_Return);
      },
      &run);
  answer = dialog.ask("0x08000000");
  QVERIFY(run.reached && !run.leftOpen);
  QCOMPARE(shown, QString("0x08000000"));
  QVERIFY(answer.has_value());
  QCOMPARE(QString::fromStdString(*answer), QString("0x08000000"));
}

void SmallDialogsTest::binOffsetClosedWithoutOkGivesNothing_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("close box") << 0;
  QTest::newRow("escape") << 1;
}

void SmallDialogsTest::binOffsetClosedWithoutOkGivesNothing() {
  QFETCH(int, how);
  vx::Console console;
  OffsetDialog dialog(console, nullptr);
  ModalRun run;
  whenModal(
      [&](QDialog* d) {
        typeInto(dialog.offsetEdit, "0x08001000");
        if (how == 0) d->close();
        else QTest::keyClick(d, Qt::Key_Escape);
      },
      &run);
  std::optional<std::string> answer = dialog.ask("0x08000000");
  QVERIFY(run.reached && !run.leftOpen);
  QVERIFY(!answer.has_value());
}

void SmallDialogsTest::readAddressShowsTextsAndValues_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<int>("length");
  QTest::addColumn<QString>("lengthShown");
  QTest::newRow("first opening") << "0x00000000" << 0 << "16";
  QTest::newRow("reopened with the last range") << "0x08000120" << 256 << "256";
  QTest::newRow("stored length above the range") << "0x08000000" << 60000 << "4096";
}

void SmallDialogsTest::readAddressShowsTextsAndValues() {
  QFETCH(QString, address);
  QFETCH(int, length);
  QFETCH(QString, lengthShown);
  vx::Console console;
  ReadAddressDialog dialog(console, nullptr);
  ModalRun run;
  QString caption, label1, label2, shownAddress, shownLength;
  whenModal(
      [&](QDialog* d) {
        caption = d->windowTitle();
        label1 = dialog.addressLabel->text();
        label2 = dialog.lengthLabel->text();
        shownAddress = dialog.addressEdit->text();
        shownLength = dialog.lengthField->fieldText();
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
      },
      &run);
  vx::ConsoleView::ReadAddressAnswer answer = dialog.ask(address.toStdString(), length);
  QVERIFY(run.reached && !run.leftOpen);
  QCOMPARE(caption, QString("Specify Read Address"));
  QCOMPARE(label1, QString::fromUtf8("设置需要读取的首地址： "));
  QCOMPARE(label2, QString::fromUtf8("设置需要读取的数据长度：  "));
  QCOMPARE(shownAddress, address);
  QCOMPARE(shownLength, lengthShown);
  QVERIFY(answer.ok);
  QCOMPARE(QString::fromStdString(answer.addressText), address);
  QCOMPARE(QString::fromStdString(answer.lengthText), lengthShown);
  // Only OK closes the dialog: it has no Cancel button.
  QCOMPARE(dialog.findChildren<QPushButton*>().size(), 1);
}

void SmallDialogsTest::readAddressLengthIsPulledIntoRange_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("withMouse");  // OK clicked (the field loses the focus) or Enter
  QTest::addColumn<QString>("fieldAfter");  // "*": not looked at
  QTest::addColumn<QString>("answered");
  QTest::newRow("5000, mouse") << "5000" << true << "4096" << "4096";
  // With Enter the focus stays in the field until the window goes; what the field
  // shows then depends on the platform, the answer does not.
  QTest::newRow("5000, Enter") << "5000" << false << "*" << "4096";
  QTest::newRow("below the range") << "8" << true << "16" << "16";
  QTest::newRow("not a number") << "ab" << true << "ab" << "16";
  QTest::newRow("empty") << "" << true << "" << "16";
  QTest::newRow("hexadecimal") << "$100" << true << "$100" << "256";
  QTest::newRow("at most four characters") << "123456" << true << "1234" << "1234";
  QTest::newRow("in range") << "512" << false << "512" << "512";
}

void SmallDialogsTest::readAddressLengthIsPulledIntoRange() {
  QFETCH(QString, typed);
  QFETCH(bool, withMouse);
  QFETCH(QString, fieldAfter);
  QFETCH(QString, answered);
  vx::Console console;
  ReadAddressDialog dialog(console, nullptr);
  ModalRun run;
  QString fieldAtClose;
  whenModal(
      [&](QDialog*) {
        auto* edit = dialog.lengthField->findChild<QLineEdit*>();
        QVERIFY(edit);
        typeInto(edit, typed);
        if (withMouse) {
          // The press moves the focus to the button: the field loses it.
          QTest::mouseClick(dialog.okButton, Qt::LeftButton);
        } else {
          QTest::keyClick(edit, Qt::Key_Return);
        }
        fieldAtClose = dialog.lengthField->fieldText();
      },
      &run);
  vx::ConsoleView::ReadAddressAnswer answer = dialog.ask("0x08000123", 16);
  QVERIFY(run.reached && !run.leftOpen);
  if (fieldAfter != "*") QCOMPARE(fieldAtClose, fieldAfter);
  QVERIFY(answer.ok);
  QCOMPARE(QString::fromStdString(answer.lengthText), answered);
  QCOMPARE(QString::fromStdString(answer.addressText), QString("0x08000123"));
}

void SmallDialogsTest::readAddressLengthStepsBySixteen() {
  vx::Console console;
  ReadAddressDialog dialog(console, nullptr);
  ModalRun run;
  QStringList seen;
  whenModal(
      [&](QDialog*) {
        SpinField* spin = dialog.lengthField;
        spin->setFocus();
        QTest::keyClick(spin, Qt::Key_Up);
        seen << spin->fieldText();
        QTest::keyClick(spin, Qt::Key_Down);
        QTest::keyClick(spin, Qt::Key_Down);
        seen << spin->fieldText();
        spin->setFieldText("4090");
        QTest::keyClick(spin, Qt::Key_Up);
        seen << spin->fieldText();
        QTest::keyClick(dialog.addressEdit, Qt::Key_Return);
      },
      &run);
  dialog.ask("0x00000000", 16);
  QVERIFY(run.reached && !run.leftOpen);
  QCOMPARE(seen, QStringList({"32", "16", "4096"}));
}

void SmallDialogsTest::readAddressCloseBoxIsNotOk() {
  vx::Console console;
  ReadAddressDialog dialog(console, nullptr);
  ModalRun run;
  whenModal(
      [&](QDialog* d) {
        typeInto(dialog.addressEdit, "0x08000400");
        d->close();
      },
      &run);
  vx::ConsoleView::ReadAddressAnswer answer = dialog.ask("0x08000000", 64);
  QVERIFY(run.reached && !run.leftOpen);
  QVERIFY(!answer.ok);
}

void SmallDialogsTest::aboutBox() {
  vx::Console console;
  AboutDialog about(console, nullptr);
  ModalRun run;
  QStringList texts;
  QSize client;
  QPoint centre;
  QRect desktop;
  bool resizable = true;
  whenModal(
      [&](QDialog* d) {
        for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
        client = d->size();
        resizable = d->minimumSize() != d->maximumSize();
        centre = d->frameGeometry().center();
        desktop = d->screen()->availableGeometry();
        QTest::mouseClick(about.okButton, Qt::LeftButton);
      },
      &run);
  int result = about.exec();
  QVERIFY(run.reached && !run.leftOpen);
  QCOMPARE(result, int(QDialog::Accepted));
  QCOMPARE(about.windowTitle(), QString("About"));
  QVERIFY(texts.contains("VexlonART Flash MCU Programmer"));
  QVERIFY(texts.contains("Version V4.4"));
  QCOMPARE(client, QSize(383, 234));
  QVERIFY(!resizable);
  QVERIFY2((centre - desktop.center()).manhattanLength() <= 2, "not centred on the desktop");
  QCOMPARE(about.okButton->text(), QString("OK"));
  // Both lines are shown whole inside the box.
  for (QLabel* l : {about.productLabel, about.versionLabel}) {
    QVERIFY2(l->sizeHint().width() <= l->width(), qPrintable(l->text()));
    QVERIFY(QRect(QPoint(0, 0), about.size()).contains(l->geometry()));
  }
  // The picture draws something: not a single flat colour.
  QImage picture = about.chipPicture->grab().toImage();
  QVERIFY(!picture.isNull());
  QSet<QRgb> colours;
  for (int y = 0; y < picture.height(); y += 4)
    for (int x = 0; x < picture.width(); x += 4) colours.insert(picture.pixel(x, y));
  QVERIFY(colours.size() > 2);
}

QTEST_MAIN(SmallDialogsTest)
#include "test_small_dialogs.moc"
