// TForm1: the main window. The controls come from Unit1.ui; the handlers
// are thin and call the address-list and run code, which drive the window
// through IAddressForm, IRunWindow and the lists' IListControl.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

#include "addresses/AddressList.h"
#include "echo/IcmpClient.h"
#include "run/BatchRun.h"
#include "ui_Unit1.h"

class QMenu;

class TForm1 : public QWidget, public Ui::TForm1, public IAddressForm, public IRunWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  TIdIcmpClient IdIcmp;
  QMenu* PopupMenu1 = nullptr;
  QMenu* PopupMenu2 = nullptr;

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
  bool StopRequested() const { return run_.StopRequested.load(); }

  // IAddressForm
  std::string AddressText() const override;
  bool RunOptionChecked() const override;
  double CountValue() override;
  void SetCountValue(double value) override;
  void ShowInvalidAddress() override;

  // IRunWindow
  void SetCommandEnabled(LockedCommand command, bool enabled) override;
  double TimeoutValue() override;
  IListControl& AddressList() override;
  void ProcessMessages() override;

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

  TIdIcmpPinger pinger_{IdIcmp};
  TBatchRun run_{*this, pinger_};
  bool closeAfterRun_ = false;
  bool centred_ = false;
};
