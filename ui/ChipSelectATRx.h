// The chip selection dialog. Its lists and selection box are bound to
// vx::ChipSelectModel, which holds the state and does the work; the window only
// passes the operator's actions on and shows the model again afterwards.
#pragma once

#include <QDialog>

#include "chips/catalogue.h"
#include "core/console.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QShowEvent;

class TATChipSelectForm : public QDialog {
  Q_OBJECT

 public:
  TATChipSelectForm(vx::Console& console, QWidget* parent);

  const vx::ChipSelectModel& model() const { return model_; }

  QLabel* LabelSeries = nullptr;
  QLabel* LabelChips = nullptr;
  QLabel* LabelSelChip = nullptr;
  QListWidget* ListBoxSeries = nullptr;
  QListWidget* ListBoxChips = nullptr;
  QLineEdit* EditSelChip = nullptr;
  QPushButton* BitBtnOK = nullptr;
  QPushButton* BitBtnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ChooseSeries(int row);
  void ChooseChipAt(int row);
  void ListBoxChipsDblClick();
  void EditSelection(const QString& text);
  void Confirm();
  void showModel();

  vx::ChipSelectModel model_;
};
