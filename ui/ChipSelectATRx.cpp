/*
 * Lets the user pick a chip from a series list and a chip list, or by typing into the edit box.
 * Each action is passed to model_, and showModel() then copies the model's lists, rows and text
 * back into the widgets, so the model decides what is shown. Signals are blocked during that copy,
 * or the refresh would call the handlers again. model_.Open() runs at each showing, before the
 * first refresh. OK confirms and closes, a double click confirms and stays open, and Cancel closes
 * without confirming.
 */
#include "ui/ChipSelectATRx.h"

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

// Refills the list only when its texts differ, so an unchanged list is not rebuilt on each
// refresh. A current outside the list, such as -1, leaves nothing selected.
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

TATChipSelectForm::TATChipSelectForm(vx::Console& console, QWidget* parent)
    : QDialog(parent), model_(console) {
  setObjectName("ATChipSelectForm");
  setWindowTitle("AT32Fxx Chip Selection Dialog");

  LabelSeries = new QLabel("Chip Series Select:   ", this);
  LabelSeries->setObjectName("LabelSeries");
  LabelChips = new QLabel("Chip Type Select:   ", this);
  LabelChips->setObjectName("LabelChips");
  LabelSelChip = new QLabel("Chip Selected: ", this);
  LabelSelChip->setObjectName("LabelSelChip");

  ListBoxSeries = new QListWidget(this);
  ListBoxSeries->setObjectName("ListBoxSeries");
  ListBoxSeries->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBoxSeries->setMinimumSize(180, 260);
  ListBoxChips = new QListWidget(this);
  ListBoxChips->setObjectName("ListBoxChips");
  ListBoxChips->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBoxChips->setMinimumSize(180, 260);
  EditSelChip = new QLineEdit(this);
  EditSelChip->setObjectName("EditSelChip");

  BitBtnOK = new QPushButton("OK", this);
  BitBtnOK->setObjectName("BitBtnOK");
  BitBtnOK->setDefault(true);
  BitBtnCancel = new QPushButton("Cancel", this);
  BitBtnCancel->setObjectName("BitBtnCancel");

  LabelSeries->setBuddy(ListBoxSeries);
  LabelChips->setBuddy(ListBoxChips);
  LabelSelChip->setBuddy(EditSelChip);

  auto* grid = new QGridLayout;
  grid->addWidget(LabelSeries, 0, 0);
  grid->addWidget(LabelChips, 0, 1);
  grid->addWidget(ListBoxSeries, 1, 0);
  grid->addWidget(ListBoxChips, 1, 1);
  auto* sel = new QHBoxLayout;
  sel->addWidget(LabelSelChip);
  sel->addWidget(EditSelChip, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtnOK);
  buttons->addSpacing(24);
  buttons->addWidget(BitBtnCancel);
  buttons->addStretch(1);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addLayout(sel);
  top->addSpacing(6);
  top->addLayout(buttons);
  // Has to come after the layouts are filled, since sizeHint() is computed from them.
  setFixedSize(sizeHint());

  // Keyboard moves in a list select as a click does.
  connect(ListBoxSeries, &QListWidget::currentRowChanged, this, &TATChipSelectForm::ChooseSeries);
  connect(ListBoxChips, &QListWidget::currentRowChanged, this, &TATChipSelectForm::ChooseChipAt);
  connect(ListBoxChips, &QListWidget::itemDoubleClicked, this, &TATChipSelectForm::ListBoxChipsDblClick);
  connect(EditSelChip, &QLineEdit::textEdited, this, &TATChipSelectForm::EditSelection);
  // Confirm() runs before accept(), so the model is up to date when exec() returns to the caller.
  connect(BitBtnOK, &QPushButton::clicked, this, [this] {
    Confirm();
    accept();
  });
  connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TATChipSelectForm::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window. Reopening the model then could lose a selection in progress.
  if (!event->spontaneous()) {
    model_.Open();
    showModel();
    ListBoxChips->setFocus();
  }
  QDialog::showEvent(event);
}

void TATChipSelectForm::ChooseSeries(int row) {
  // The list reports row -1 when it has no current item; that is not a choice.
  if (row < 0) return;
  model_.ChooseSeries(row);
  showModel();
}

void TATChipSelectForm::ChooseChipAt(int row) {
  if (row < 0) return;
  model_.ChooseChipAt(row);
  showModel();
}

// A double click applies the chip but leaves the dialog open.
void TATChipSelectForm::ListBoxChipsDblClick() {
  // Double-clicking the row that is already current emits no currentRowChanged, so the row is
  // passed on again before confirming.
  int row = ListBoxChips->currentRow();
  if (row >= 0) model_.ChooseChipAt(row);
  Confirm();
}

void TATChipSelectForm::EditSelection(const QString& text) {
  model_.EditSelection(text.toStdString());
  showModel();
}

void TATChipSelectForm::Confirm() {
  model_.Confirm();
  showModel();
}

void TATChipSelectForm::showModel() {
  const QSignalBlocker b1(ListBoxSeries);
  const QSignalBlocker b2(ListBoxChips);
  const QSignalBlocker b3(EditSelChip);
  showItems(ListBoxSeries, model_.seriesItems(), model_.series());
  showItems(ListBoxChips, model_.chipItems(), model_.chip());
  QString sel = QString::fromStdString(model_.selectedText());
  // setText() moves the cursor to the end, so equal text is left alone to let the user type in the
  // middle.
  if (EditSelChip->text() != sel) EditSelChip->setText(sel);
}
