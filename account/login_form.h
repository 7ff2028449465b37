#pragma once

#include <QDialog>
#include <QTimer>

#include <atomic>

#include "net/message_framer.h"

class QLineEdit;
class QPushButton;

namespace norvik {

struct Services;
class SingleBox;
class RemoteContext;
class TRegForm;

// The login dialog. When first shown it creates the one TCP client and
// connects; its reconnect check stays attached to the link for the whole run,
// so the dialog lives (hidden) until its owner goes.
class TLoginForm : public QDialog {
    Q_OBJECT
public:
    TLoginForm(Services& services, QWidget* owner);

    bool bLoginOk = false;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void OnRecvdBuffer2(const Delivery& delivery);
    void Timer1Timer();
    void OnContextConnected(RemoteContext& context);
    void OnASyncCycle(RemoteContext& context);
    void connect_server(const QString& host, quint16 port);

    QLineEdit* EditName;
    QLineEdit* EditPasswd;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QTimer Timer1;
    TRegForm* RegForm = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void installReceiveHandler();

    Services& services_;
    SingleBox* badReplyBox_ = nullptr;
    std::atomic<int> FSpinLock{0};
    bool shownOnce_ = false;
    bool loginAccepted_ = false;
};

// The registration dialog, created by the login dialog for each press of
// "注册账号".
class TRegForm : public QDialog {
    Q_OBJECT
public:
    TRegForm(Services& services, QWidget* owner);

    void Button1Click();
    void Button2Click();
    void OnRecvdBuffer2(const Delivery& delivery);

    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Services& services_;
    SingleBox* badReplyBox_ = nullptr;
};

}  // namespace norvik
