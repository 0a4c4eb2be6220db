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

class TCfgATRxOptForm : public QDialog {
  Q_OBJECT

 public:
  TCfgATRxOptForm(vx::Console& console, QWidget* parent);

  const vx::OptionByteWizardModel& model() const { return model_; }

  // Rows, top to bottom. Radio pairs: first the "0"/disable button, then the other.
  QRadioButton* ATR32xDROP = nullptr;
  QRadioButton* ATR32xEROP = nullptr;
  QRadioButton* RadBtnRstStb = nullptr;
  QRadioButton* RadBtnNtRstStb = nullptr;
  QRadioButton* RadBtnRstStp = nullptr;
  QRadioButton* RadBtnNtRstStp = nullptr;
  QRadioButton* RadBtnIWGHW = nullptr;
  QRadioButton* RadBtnIWGSW = nullptr;
  QRadioButton* RadioBtnBotE0 = nullptr;
  QRadioButton* RadioBtnBotE1 = nullptr;

  // Value panels.
  QLabel* PanelATR32xROP = nullptr;
  QLabel* ATR32xOptUSER = nullptr;
  std::array<QLabel*, vx::kWizardBitRows> rowValuePanels{};  // ATR32xOptD0, D1, WP0..WP3
  QLabel* ATR32xOptEOPB = nullptr;

  // bitLabels[row][bit], bit 7 leftmost: PnlD0B7 .. PnlP3B0.
  std::array<std::array<QLabel*, 8>, vx::kWizardBitRows> bitLabels{};
  QMenu* PopupMenu1 = nullptr;
  QAction* N03 = nullptr;   // "0"
  QAction* N110 = nullptr;  // "1"

  QLabel* PanelEOPB0 = nullptr;
  QComboBox* ComBoxEOPB7 = nullptr;
  QComboBox* ComBoxEOPB3 = nullptr;

  QFrame* PanelHIDx = nullptr;
  QFrame* PanelBankKey = nullptr;
  std::array<QLineEdit*, 4> EditHID{};
  std::array<QLineEdit*, 8> EditKey{};

  QPushButton* BitBtnOK = nullptr;
  QPushButton* BitBtnNG = nullptr;  // Cancel

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildRows();
  void buildLowerPanels();
  // Runs a radio button's handler only when the button becomes selected, as a
  // radio button's click event fires only on a change of its state.
  void radioClicked(vx::RadioPick vx::WizardState::*pair, vx::RadioPick pick,
                    void (vx::OptionByteWizardModel::*handler)());
  void showModel();
  void fitHeight();

  vx::OptionByteWizardModel model_;
  QWidget* eopbBoxes_ = nullptr;  // holds the two choice boxes
  bool shortenedShown_ = false;
  bool heightFitted_ = false;
};
