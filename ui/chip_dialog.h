// The chip selection dialog. Its lists and selection box are bound to
// vx::ChipSelectModel, which holds the state and does the work; the window only
// passes the operator's actions on and shows the model again afterwards.
#pragma once

#include <QDialog>

#include "chips/catalogue.h"
#include "core/console.h"
#include "ui/captions.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QShowEvent;

class ChipDialog : public QDialog {
  Q_OBJECT

 public:
  ChipDialog(vx::Console& console, QWidget* parent);

  const vx::ChipSelectModel& model() const { return model_; }

  QLabel* seriesLabel = nullptr;
  QLabel* chipsLabel = nullptr;
  QLabel* selectionLabel = nullptr;
  QListWidget* seriesList = nullptr;
  QListWidget* chipList = nullptr;
  QLineEdit* selectionEdit = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void chooseSeries(int row);
  void chooseChipRow(int row);
  void chooseAndConfirm();
  void selectionEdited(const QString& text);
  void confirm();
  void showModel();

  vx::ChipSelectModel model_;
  Captions captions_{"ChipDialog"};
};
