// The chip selection dialog, driven through its widgets.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest/QtTest>

#include "chips/catalogue.h"
#include "core/console.h"
#include "tests/ui_dialogs/dialog_driver.h"
#include "ui/chip_dialog.h"

namespace {

QStringList itemsOf(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

QStringList catalogueNames(int series) {
  QStringList names;
  for (const auto& n : vx::ChipCatalogue()[static_cast<std::size_t>(series)].chips)
    names << QString::fromStdString(n);
  return names;
}

void clickRow(QListWidget* list, int row, bool dbl = false) {
  QListWidgetItem* item = list->item(row);
  QVERIFY(item);
  list->scrollToItem(item);
  const QPoint at = list->visualItemRect(item).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  if (dbl) {
    // The second press of a double click arrives as the double-click event.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
  }
}

}  // namespace

class ChipDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void opensOnFirstSeriesAndChip();
  void clicksThenOkApplyTheChip_data();
  void clicksThenOkApplyTheChip();
  void typedNameKeepsTheListCodes();
  void doubleClickAppliesAndStaysOpen();
  void cancelLeavesTheTarget();
};

void ChipDialogTest::opensOnFirstSeriesAndChip() {
  vx::Console console;
  vx::ApplyChipSelection(console, 3, 4, "AT32F415KCU7");
  ChipDialog dialog(console, nullptr);
  ModalRun run;
  QStringList series, chips;
  int seriesRow = -1, chipRow = -1;
  QString selected;
  QStringList labels;
  for (int opening = 0; opening < 2; ++opening) {
    whenModal(
        [&](QDialog*) {
          series = itemsOf(dialog.seriesList);
          chips = itemsOf(dialog.chipList);
          seriesRow = dialog.seriesList->currentRow();
          chipRow = dialog.chipList->currentRow();
          selected = dialog.selectionEdit->text();
          labels.clear();
          for (QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
          // Move elsewhere before closing: the next opening starts over.
          clickRow(dialog.seriesList, 4);
          clickRow(dialog.chipList, 7);
          QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
        },
        &run);
    dialog.exec();
    QVERIFY(run.reached && !run.leftOpen);
    QCOMPARE(dialog.windowTitle(), QString("AT32Fxx Chip Selection Dialog"));
    QCOMPARE(series, QStringList({"AT32F403xx", "AT32F403A/407xx", "AT32F413xx", "AT32F415xx", "AT32F421xx"}));
    QCOMPARE(seriesRow, 0);
    QCOMPARE(chips, catalogueNames(0));
    QCOMPARE(chipRow, 0);
    QCOMPARE(selected, QString("AT32F403CBT6"));
    QVERIFY(labels.contains("Chip Series Select:   "));
    QVERIFY(labels.contains("Chip Type Select:   "));
    QVERIFY(labels.contains("Chip Selected: "));
  }
}

void ChipDialogTest::clicksThenOkApplyTheChip_data() {
  QTest::addColumn<int>("series");
  QTest::addColumn<int>("chip");
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("seriesCode");
  QTest::addColumn<int>("flashKB");
  QTest::addColumn<int>("obCount");
  QTest::addColumn<int>("panels");  // hasEopb0, hasBankKey, hasHid as bits 2, 1, 0
  QTest::newRow("AT32F403AVCT7") << 1 << 0 << "AT32F403AVCT7" << 0x48 << 256 << 48 << 0b110;
  QTest::newRow("AT32F421G4U7, last of its list") << 4 << 21 << "AT32F421G4U7" << 0x58 << 16 << 48 << 0b000;
  QTest::newRow("second AT32F421F8T7 sends its own index") << 4 << 12 << "AT32F421F8T7" << 0x58 << 64 << 48 << 0b000;
  QTest::newRow("AT32F415RCT7-7") << 3 << 11 << "AT32F415RCT7-7" << 0x60 << 256 << 16 << 0b000;
  QTest::newRow("AT32F413RCT7") << 2 << 8 << "AT32F413RCT7" << 0x50 << 256 << 48 << 0b111;
}

void ChipDialogTest::clicksThenOkApplyTheChip() {
  QFETCH(int, series);
  QFETCH(int, chip);
  QFETCH(QString, name);
  QFETCH(int, seriesCode);
  QFETCH(int, flashKB);
  QFETCH(int, obCount);
  QFETCH(int, panels);
  vx::Console console;
  ChipDialog dialog(console, nullptr);
  ModalRun run;
  QString selected;
  QStringList chips;
  whenModal(
      [&](QDialog*) {
        clickRow(dialog.seriesList, series);
        chips = itemsOf(dialog.chipList);
        clickRow(dialog.chipList, chip);
        selected = dialog.selectionEdit->text();
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
      },
      &run);
  int result = dialog.exec();
  QVERIFY(run.reached && !run.leftOpen);
  QCOMPARE(result, int(QDialog::Accepted));
  QCOMPARE(chips, catalogueNames(series));
  QCOMPARE(selected, name);
  const vx::TargetChip& t = console.chip;
  QCOMPARE(QString::fromStdString(t.chipName), name);
  QCOMPARE(int(t.chipSelected), 1);
  QCOMPARE(int(t.familyCode), 0x2E);
  QCOMPARE(int(t.seriesCode), seriesCode);
  QCOMPARE(int(t.chipIndex), chip);
  QCOMPARE(int(t.flashSizeKB), flashKB);
  QCOMPARE(int(t.optionByteCount), obCount);
  QCOMPARE(int(t.hasEopb0), (panels >> 2) & 1);
  QCOMPARE(int(t.hasBankKey), (panels >> 1) & 1);
  QCOMPARE(int(t.hasHid), panels & 1);
}

// The name and flash size come from the box, the codes from the lists; the
// keyboard moves the chip list as clicks do.
void ChipDialogTest::typedNameKeepsTheListCodes() {
  vx::Console console;
  ChipDialog dialog(console, nullptr);
  ModalRun run;
  QString afterKeys;
  whenModal(
      [&](QDialog*) {
        clickRow(dialog.seriesList, 1);
        clickRow(dialog.chipList, 1);
        dialog.chipList->setFocus();
        QTest::keyClick(dialog.chipList, Qt::Key_Down);
        QTest::keyClick(dialog.chipList, Qt::Key_Down);
        afterKeys = dialog.selectionEdit->text();
        typeInto(dialog.selectionEdit, "AT32F403AVXT7");
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
      },
      &run);
  dialog.exec();
  QVERIFY(run.reached && !run.leftOpen);
  QCOMPARE(afterKeys, QString("AT32F403ACCU7"));
  QCOMPARE(QString::fromStdString(console.chip.chipName), QString("AT32F403AVXT7"));
  QCOMPARE(int(console.chip.flashSizeKB), 1024);
  QCOMPARE(int(console.chip.seriesCode), 0x48);
  QCOMPARE(int(console.chip.chipIndex), 3);
}

void ChipDialogTest::doubleClickAppliesAndStaysOpen() {
  vx::Console console;
  ChipDialog dialog(console, nullptr);
  ModalRun run;
  bool openAfterDouble = false;
  std::string appliedName;
  int appliedIndex = -1;
  whenModal(
      [&](QDialog*) {
        clickRow(dialog.seriesList, 2);
        clickRow(dialog.chipList, 9, true);
        openAfterDouble = dialog.isVisible();
        appliedName = console.chip.chipName;
        appliedIndex = console.chip.chipIndex;
        // Another chip is picked but not applied before Cancel.
        clickRow(dialog.chipList, 2);
        QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
      },
      &run);
  int result = dialog.exec();
  QVERIFY(run.reached && !run.leftOpen);
  QVERIFY(openAfterDouble);
  QCOMPARE(QString::fromStdString(appliedName), QString("AT32FEBKC8T7"));
  QCOMPARE(appliedIndex, 9);
  QCOMPARE(result, int(QDialog::Rejected));
  QCOMPARE(QString::fromStdString(console.chip.chipName), QString("AT32FEBKC8T7"));
  QCOMPARE(int(console.chip.chipIndex), 9);
  QCOMPARE(int(console.chip.seriesCode), 0x50);
  QCOMPARE(int(console.chip.flashSizeKB), 64);
  QCOMPARE(int(console.chip.chipSelected), 1);
}

void ChipDialogTest::cancelLeavesTheTarget() {
  vx::Console console;
  ChipDialog dialog(console, nullptr);
  ModalRun run;
  for (int how = 0; how < 3; ++how) {
    whenModal(
        [&](QDialog* d) {
          clickRow(dialog.seriesList, 4);
          clickRow(dialog.chipList, 3);
          if (how == 0) QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
          else if (how == 1) d->close();
          else QTest::keyClick(d, Qt::Key_Escape);
        },
        &run);
    dialog.exec();
    QVERIFY(run.reached && !run.leftOpen);
    QCOMPARE(int(console.chip.chipSelected), 0);
    QCOMPARE(int(console.chip.familyCode), 0x3B);
    QCOMPARE(int(console.chip.seriesCode), 0);
    QCOMPARE(int(console.chip.flashSizeKB), 128);
    QVERIFY(console.chip.chipName.empty());
  }
}

QTEST_MAIN(ChipDialogTest)
#include "test_chip_dialog.moc"
