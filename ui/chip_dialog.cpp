#include "ui/chip_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStringList>
#include <QVBoxLayout>

namespace {

QStringList toQStrings(const std::vector<std::string>& items) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(items.size()));
  for (const auto& s : items) list << QString::fromStdString(s);
  return list;
}

void showItems(QListWidget* box, const std::vector<std::string>& items, int current) {
  QStringList wanted = toQStrings(items);
  QStringList shown;
  for (int i = 0; i < box->count(); ++i) shown << box->item(i)->text();
  if (shown != wanted) {
    box->clear();
    box->addItems(wanted);
  }
  if (current >= 0 && current < box->count()) {
    box->setCurrentRow(current);
  } else {
    box->setCurrentRow(-1);
    box->clearSelection();
  }
}

}  // namespace

ChipDialog::ChipDialog(vx::Console& console, QWidget* parent) : QDialog(parent), model_(console) {
  setObjectName("chipDialog");
  captions_.windowTitle(this, QT_TR_NOOP("AT32Fxx Chip Selection Dialog"));

  seriesLabel = captions_.text(new QLabel(this), QT_TR_NOOP("Chip Series Select:   "));
  seriesLabel->setObjectName("seriesLabel");
  chipsLabel = captions_.text(new QLabel(this), QT_TR_NOOP("Chip Type Select:   "));
  chipsLabel->setObjectName("chipsLabel");
  selectionLabel = captions_.text(new QLabel(this), QT_TR_NOOP("Chip Selected: "));
  selectionLabel->setObjectName("selectionLabel");

  seriesList = new QListWidget(this);
  seriesList->setObjectName("seriesList");
  seriesList->setSelectionMode(QAbstractItemView::SingleSelection);
  seriesList->setMinimumSize(180, 260);
  chipList = new QListWidget(this);
  chipList->setObjectName("chipList");
  chipList->setSelectionMode(QAbstractItemView::SingleSelection);
  chipList->setMinimumSize(180, 260);
  selectionEdit = new QLineEdit(this);
  selectionEdit->setObjectName("selectionEdit");

  okButton = captions_.text(new QPushButton(this), QT_TR_NOOP("OK"));
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  cancelButton = captions_.text(new QPushButton(this), QT_TR_NOOP("Cancel"));
  cancelButton->setObjectName("cancelButton");

  seriesLabel->setBuddy(seriesList);
  chipsLabel->setBuddy(chipList);
  selectionLabel->setBuddy(selectionEdit);

  auto* grid = new QGridLayout;
  grid->addWidget(seriesLabel, 0, 0);
  grid->addWidget(chipsLabel, 0, 1);
  grid->addWidget(seriesList, 1, 0);
  grid->addWidget(chipList, 1, 1);
  auto* sel = new QHBoxLayout;
  sel->addWidget(selectionLabel);
  sel->addWidget(selectionEdit, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addSpacing(24);
  buttons->addWidget(cancelButton);
  buttons->addStretch(1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addLayout(sel);
  top->addSpacing(6);
  top->addLayout(buttons);
  setFixedSize(sizeHint());

  // Keyboard moves in a list select as a click does.
  connect(seriesList, &QListWidget::currentRowChanged, this, &ChipDialog::chooseSeries);
  connect(chipList, &QListWidget::currentRowChanged, this, &ChipDialog::chooseChipRow);
  connect(chipList, &QListWidget::itemDoubleClicked, this, &ChipDialog::chooseAndConfirm);
  connect(selectionEdit, &QLineEdit::textEdited, this, &ChipDialog::selectionEdited);
  connect(okButton, &QPushButton::clicked, this, [this] {
    confirm();
    accept();
  });
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void ChipDialog::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    model_.Open();
    showModel();
    chipList->setFocus();
  }
  QDialog::showEvent(event);
}

void ChipDialog::chooseSeries(int row) {
  if (row < 0) return;
  model_.ChooseSeries(row);
  showModel();
}

void ChipDialog::chooseChipRow(int row) {
  if (row < 0) return;
  model_.ChooseChipAt(row);
  showModel();
}

// A double click applies the chip but leaves the dialog open.
void ChipDialog::chooseAndConfirm() {
  int row = chipList->currentRow();
  if (row >= 0) model_.ChooseChipAt(row);
  confirm();
}

void ChipDialog::selectionEdited(const QString& text) {
  model_.SetSelectionText(text.toStdString());
  showModel();
}

void ChipDialog::confirm() {
  model_.Confirm();
  showModel();
}

void ChipDialog::showModel() {
  const QSignalBlocker b1(seriesList);
  const QSignalBlocker b2(chipList);
  const QSignalBlocker b3(selectionEdit);
  showItems(seriesList, model_.seriesItems(), model_.series());
  showItems(chipList, model_.chipItems(), model_.chip());
  QString sel = QString::fromStdString(model_.selectedText());
  if (selectionEdit->text() != sel) selectionEdit->setText(sel);
}

void ChipDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    captions_.retranslate();
    // Fixed to what the texts of the language need.
    setFixedSize(sizeHint());
  }
  QDialog::changeEvent(event);
}
