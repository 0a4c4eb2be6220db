// The console's main window. It shows the console's state and hands every operator
// action to the logic: an edit is written into Console::controls first, then the
// handler runs; when the logic says controlsChanged(), the widgets are set again
// from the record without running any handler.
#pragma once

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "core/events.h"
#include "core/language.h"
#include "core/ports.h"
#include "ui/captions.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;
class GaugeBar;
class HexModel;
class SpinField;
class ChipDialog;
class OptionByteDialog;
class OffsetDialog;
class AboutDialog;

namespace vx {
struct Console;
}

class MainWindow : public QMainWindow, public vx::ConsoleView, public vx::ChannelEventSink {
  Q_OBJECT

 public:
  // The client area below the menu bar on a screen that has room for it; the log may
  // widen it so that an address listing row fits on one line.
  static constexpr int kClientWidth = 778;
  static constexpr int kClientHeight = 570;

  explicit MainWindow(vx::Console& console, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Where the window's translations are read (tests); WindowTranslationsDir() by default.
  void setTranslationsDir(const QString& dir) { translationsDir_ = dir; }
  // Where the console keeps its Log directory; the current directory by default.
  void setWorkDir(const QString& dir) { workDir_ = dir; }
  // A project to load once the first port search has run, as if chosen in the open dialog.
  void setStartupProject(const QString& path) { startupProject_ = path; }

  // Answer the modal questions instead of the operator when set (tests, scripted runs).
  // boxHook gets "information", "error" or "message" and the text.
  std::function<void(const QString& kind, const QString& text)> boxHook;
  std::function<vx::CompareAnswer(const QString& text)> compareHook;
  std::function<std::optional<vx::FileChoice>(vx::FileDialog dialog)> fileHook;
  // Exit while a channel is busy: true closes the window.
  std::function<bool(const QString& text)> confirmHook;

  // Exit, Ctrl+X and the close box (close()): at once when every channel is idle, after
  // the operator's Yes while one is busy (its chip would be left half-programmed).
  void exitApplication();
  // A stop signal (Ctrl-C in the terminal, SIGTERM): closes without asking.
  void closeWithoutAsking();
  // The text of that question, naming the busy channels; empty when all are idle.
  QString busyExitQuestion() const;

  // The Language menu: the window's texts (each widget's, the domain's captions
  // included) at once, and the log from its next line on. Empty when done, else why
  // not; the language in use then stays.
  QString chooseLanguage(vx::Language language);

  // Appends the log lines that wait for the next repaint.
  void flushLog();
  // The log's pop-up menu: "Clear Information" and "Copy Information" (the selection only).
  void clearLog();
  void copyLogSelection();
  // The station, lot and operator that every production record carries, at the status
  // bar's right end (parts that are empty are left out).
  void showRecordIdentity(const std::string& station, const std::string& lot, const std::string& operatorName);
  HexModel* flashModel() const { return flashModel_; }
  HexModel* otpModel() const { return otpModel_; }

  // vx::ConsoleView
  void logAppended(const std::string& line) override;
  void logCleared() override;
  void portProblem(const std::string& text) override;
  void gaugeChanged(int channel) override;
  void controlsChanged() override;
  void flashViewRebuilt(uint32_t first, uint32_t last) override;
  void flashViewCleared() override;
  void flashRowsRefreshed(uint32_t offset) override;
  void otpViewRebuilt(uint32_t base, uint32_t rows) override;
  void focusToolbar() override;
  void informationBox(const std::string& text) override;
  void errorBox(const std::string& text) override;
  void messageBox(const std::string& text) override;
  vx::CompareAnswer compareDialog(const std::string& text) override;
  std::optional<vx::FileChoice> chooseFile(vx::FileDialog dialog) override;
  std::optional<std::string> binOffsetDialog(const std::string& shown) override;
  ReadAddressAnswer readAddressDialog(const std::string& addressText, int length) override;
  void chipDialog() override;
  void optionByteWizard() override;
  void aboutBox() override;

  // vx::ChannelEventSink: a result code of 0 or 6 said as a failure sounds the beep; a
  // chip's outcome and an alarm update the channel's mark.
  void channelEvent(const vx::ChannelEvent& event) override;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs a handler the way the application runs every event: a conversion error or
  // any other failure ends the handler and shows the error box.
  void run(const std::function<void()>& handler);
  // The start-up steps, the search and the project named on the command line, once.
  void startUp();

  void buildMenus();
  void buildToolbar(QWidget* panel);
  QWidget* buildChipPage();
  QWidget* buildChipGroup();
  QWidget* buildSettingsGroup();
  QWidget* buildSerialPage();
  QWidget* buildCountPage();
  QWidget* buildOutputPage();
  QWidget* buildCommGroup();
  QWidget* buildRightSide();
  QTableView* buildHexView(HexModel* model, int addressWidth, const char* name);
  // The size the window takes when shown: the client area it was laid out for, within
  // the screen's available area (the rest is reached by scrolling).
  void fitToScreen();
  // Whether to close: true when all channels are idle, else the operator's answer.
  bool mayExit();
  void bindEdits();
  // The Language menu's check mark on the console's language.
  void showLanguage();
  // The station, lot and operator in the status bar, in the window's language.
  void showRecordIdentity();
  // Marks the row of each channel whose chips raised the worn-socket alarm, until an
  // OK chip ends their run (engine/ng_alarm.h).
  void showSocketAlarms();

  vx::Console& console_;
  // The window's own texts, set again when the language changes.
  Captions captions_{"MainWindow"};
  QString workDir_;
  QString translationsDir_;
  QString startupProject_;
  bool shown_ = false;
  bool startUpPending_ = false;
  bool closed_ = false;
  bool exitConfirmed_ = false;  // Exit already asked, or had nothing to ask
  bool syncing_ = false;
  // The key press last seen, so that its travel to the parents counts once.
  const QEvent* lastKeyEvent_ = nullptr;
  QWidget* lastKeyWidget_ = nullptr;

  // Log lines wait here and go to the log view in batches, so a burst of lines costs one
  // layout and one repaint.
  QStringList pendingLog_;
  QTimer* logTimer_ = nullptr;

  // Tool bar and menus
  QWidget* toolbar_ = nullptr;
  QToolButton* openProjectButton_ = nullptr;
  std::array<QAction*, 4> otpActions_{};
  QMenu* languageMenu_ = nullptr;
  std::array<QAction*, 2> languageActions_{};  // by vx::Language
  QMenu* logMenu_ = nullptr;      // the log's pop-up menu
  QMenu* otpViewMenu_ = nullptr;  // the OTP grid's pop-up menu

  // Everything between the menu bar and the status bar, scrolled when the screen is small.
  QScrollArea* scroller_ = nullptr;

  // Pages
  QTabWidget* pages_ = nullptr;
  QWidget* chipPage_ = nullptr;
  QWidget* flashPage_ = nullptr;
  QWidget* otpPage_ = nullptr;
  QTableView* flashView_ = nullptr;
  QTableView* otpView_ = nullptr;
  HexModel* flashModel_ = nullptr;
  HexModel* otpModel_ = nullptr;

  // Group "芯片设置"
  QLineEdit* chipNameEdit_ = nullptr;
  QLineEdit* productNameEdit_ = nullptr;
  QPushButton* chipButton_ = nullptr;
  QLabel* flashSizeLabel_ = nullptr;
  QLabel* otpSizeLabel_ = nullptr;
  QGroupBox* voltageBox_ = nullptr;
  QButtonGroup* voltageButtons_ = nullptr;
  QCheckBox* stopWhenNotBlank_ = nullptr;
  QCheckBox* programOptionBytes_ = nullptr;
  QCheckBox* programOtp_ = nullptr;
  QCheckBox* trimHscClock_ = nullptr;
  QCheckBox* enableReadProtection_ = nullptr;
  QPushButton* optionByteButton_ = nullptr;

  // Settings pages
  QTabWidget* settingsPages_ = nullptr;
  QCheckBox* serialNumbers_ = nullptr;
  std::array<QLineEdit*, 4> serialStartEdits_{};
  QLineEdit* serialStepEdit_ = nullptr;
  QLineEdit* serialAddressEdit_ = nullptr;
  QCheckBox* serialBigEndian_ = nullptr;
  QCheckBox* pcSerialNumbers_ = nullptr;
  QCheckBox* serialDecimal_ = nullptr;
  QCheckBox* countLimitOn_ = nullptr;
  SpinField* countLimitField_ = nullptr;
  QCheckBox* chipDetection_ = nullptr;
  SpinField* insertSettleField_ = nullptr;
  SpinField* removeSettleField_ = nullptr;
  QCheckBox* runThenShut_ = nullptr;
  SpinField* runShutField_ = nullptr;
  QCheckBox* ngAlarmOn_ = nullptr;
  SpinField* ngAlarmField_ = nullptr;
  QCheckBox* powerOffAfterProgramming_ = nullptr;
  QCheckBox* runAfterProgramming_ = nullptr;
  SpinField* powerOnDelayField_ = nullptr;
  SpinField* powerOffDelayField_ = nullptr;
  QButtonGroup* resetButtons_ = nullptr;

  // Communication group, right side, status bar
  QComboBox* portList_ = nullptr;
  QLabel* identityPanel_ = nullptr;
  QPlainTextEdit* logView_ = nullptr;
  std::array<QPushButton*, 4> channelButtons_{};
  std::array<GaugeBar*, 4> gauges_{};
  std::array<QLabel*, 4> statusPanels_{};
  QLabel* recordIdentity_ = nullptr;
  QString recordStation_, recordLot_, recordOperator_;

  // Dialogs made once and reused (the read-address dialog is made anew each time).
  ChipDialog* chipDialog_ = nullptr;
  OptionByteDialog* optionByteDialog_ = nullptr;
  OffsetDialog* offsetDialog_ = nullptr;
  AboutDialog* aboutDialog_ = nullptr;
};
