// The option-byte wizard window. Every widget is bound to vx::OptionByteWizardModel,
// which holds the wizard's state and acts on the option-byte image; the window
// passes each operator action to the model's handler and then shows the model's
// state again. The window is created once and reused, and so is its model: radio
// selections persist between openings.
#pragma once

#include <array>

#include <QDialog>

#include "chips/wizard.h"
#include "core/console.h"
#include "ui/captions.h"

class QCloseEvent;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QShowEvent;

class OptionByteDialog : public QDialog {
  Q_OBJECT

 public:
  OptionByteDialog(vx::Console& console, QWidget* parent);

  const vx::OptionByteWizardModel& model() const { return model_; }

  // Rows, top to bottom. Radio pairs: first the "0"/disable button, then the other.
  QRadioButton* readProtectionOff = nullptr;
  QRadioButton* readProtectionOn = nullptr;
  QRadioButton* resetOnStandby = nullptr;
  QRadioButton* noResetOnStandby = nullptr;
  QRadioButton* resetOnStop = nullptr;
  QRadioButton* noResetOnStop = nullptr;
  QRadioButton* hardwareWatchdog = nullptr;
  QRadioButton* softwareWatchdog = nullptr;
  QRadioButton* btopt0 = nullptr;
  QRadioButton* btopt1 = nullptr;

  // Value panels.
  QLabel* rdpValue = nullptr;
  QLabel* userValue = nullptr;
  std::array<QLabel*, vx::kWizardBitRows> rowValues{};  // data0Value, data1Value, wrp0Value..wrp3Value
  QLabel* eopbValue = nullptr;

  // bitLabels[row][bit], bit 7 leftmost: data0Bit7 .. wrp3Bit0.
  std::array<std::array<QLabel*, 8>, vx::kWizardBitRows> bitLabels{};
  QMenu* bitMenu = nullptr;
  QAction* clearBitAction = nullptr;  // "0"
  QAction* setBitAction = nullptr;    // "1"

  QLabel* eopbCaption = nullptr;
  QComboBox* eopbF403Choice = nullptr;
  QComboBox* eopbF413Choice = nullptr;

  QFrame* hidPanel = nullptr;
  QFrame* bankKeyPanel = nullptr;
  std::array<QLineEdit*, 4> hidEdits{};
  std::array<QLineEdit*, 8> keyEdits{};

  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;  // Cancel

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildRows();
  void buildLowerPanels();
  // Runs the model's Choose... action of a radio button only when the button becomes
  // selected: clicking the selected button again changes nothing.
  void pickRadio(vx::RadioPick vx::WizardState::*pair, vx::RadioPick pick,
                 void (vx::OptionByteWizardModel::*choose)());
  void showModel();
  void showChoiceItems();
  void fitHeight();

  vx::OptionByteWizardModel model_;
  QWidget* eopbChoices_ = nullptr;  // holds the two choice boxes
  bool shortenedShown_ = false;
  bool heightFitted_ = false;
  Captions captions_{"OptionByteDialog"};
};
