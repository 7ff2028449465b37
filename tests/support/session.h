#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "account/login_form.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "test_support.h"

namespace norvik::testing {

// Clears the process-wide link and account globals between tests.
inline void resetGlobals() {
    FIocpClientSocket = nullptr;
    strLoginName.clear();
    loginbufArray.clear();
    arrayDeviceID.clear();
    arrayDeviceName.clear();
    chooseDeviceID.clear();
}

// A login dialog connected to a relay, shown without a modal loop, as the
// login dialog is when the program starts.
struct LoginSession {
    LoginSession(TestServices& test, quint16 port) {
        resetGlobals();
        test.services.settings.serverHost = QStringLiteral("127.0.0.1");
        test.services.settings.serverPort = port;
        dialog = std::make_unique<TLoginForm>(test.services, nullptr);
        dialog->show();
    }
    ~LoginSession() {
        if (FIocpClientSocket) {
            FIocpClientSocket->close(1000);
            delete FIocpClientSocket;
        }
        resetGlobals();
    }
    bool connected() const {
        return waitUntil([] {
            return FIocpClientSocket && FIocpClientSocket->count() > 0 &&
                   FIocpClientSocket->item(0)->state() == LinkState::Connected;
        });
    }
    void type(const QString& name, const QString& password) {
        dialog->EditName->setText(name);
        dialog->EditPasswd->setText(password);
    }
    // Logs in and waits until the dialog has accepted.
    bool logIn(const QString& name = QStringLiteral("demo"), const QString& password = QStringLiteral("demo")) {
        if (!connected()) return false;
        type(name, password);
        dialog->Button1->click();
        return waitUntil([&] { return dialog->bLoginOk; });
    }

    std::unique_ptr<TLoginForm> dialog;
};

}  // namespace norvik::testing
