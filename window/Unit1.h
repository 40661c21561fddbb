// TForm1: the main window. The controls come from the Designer form
// Unit1.ui (a private Ui member) and are published under their form names;
// the handlers are one line each and call the address-list and run code,
// which drive the window through AddressForm, RunView and the lists'
// ListControl.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "addresses/AddressList.h"
#include "echo/IcmpClient.h"
#include "run/BatchRun.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
namespace Ui {
class TForm1;
}

namespace batchping {

class TListBox;
class TNumericEdit;
class TPanel;

class TForm1 : public QWidget, public AddressForm, public RunView {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The components, in the form's order; the window owns them all.
  TIdIcmpClient IdIcmp;
  QLabel* label2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  TNumericEdit* Nedit1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* N1 = nullptr;
  QAction* N2 = nullptr;
  TPanel* Panel1 = nullptr;
  TListBox* List1 = nullptr;
  TListBox* list2 = nullptr;
  QPushButton* Button3 = nullptr;
  QLabel* Label3 = nullptr;
  TNumericEdit* Nedit2 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QAction* N3 = nullptr;
  QAction* N4 = nullptr;
  QPushButton* Button4 = nullptr;

  // The handlers. Called from a control's event, an exception that leaves
  // one is shown by the error display; called directly, it propagates.
  void Button1Click(QObject* Sender);
  bool IsIPString(std::string_view text) const;
  std::uint32_t iptoValues(std::string_view text) const;
  void N1Click(QObject* Sender);
  void N2Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void IdIcmpReply(TIdComponent& ASender, const TReplyStatus& AReplyStatus);
  void Button3Click(QObject* Sender);
  void N3Click(QObject* Sender);
  void N4Click(QObject* Sender);
  void Button4Click(QObject* Sender);

  bool Running() const { return run_.Running(); }
  bool StopRequested() const { return run_.StopRequested(); }

  // AddressForm
  std::string AddressText() const override;
  bool RunOption() const override;
  double RunCount() override;
  void SetRunCount(double value) override;
  void ReportInvalidAddress() override;

  // RunView
  void ShowRunning(bool running) override;
  double TimeoutValue() override;
  ListControl& AddressList() override;
  bool PassPendingInput() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Runs a handler for a control's event; an exception is shown in the
  // error display and never reaches Qt's event loop.
  template <class Handler>
  void FromEvent(Handler&& handler);
  void ConnectEvents();
  void ApplyWindowSettings();

  std::unique_ptr<Ui::TForm1> ui_;
  ClientPinger pinger_{IdIcmp};
  BatchRun run_{*this, pinger_};
  bool closeAfterRun_ = false;
  bool centred_ = false;
};

}  // namespace batchping
