// The main window as the program runs it, with the real link and the real
// logs, driven by the fault drills from another process. It logs in, chooses
// the first device, starts positioning and recording, and reports on
// standard output what a user would see:
//   "recording"    once recording is on;
//   "recv <bytes>" each message the link hands to the window, before it is handled;
//   "memo <line>"  each new line of the memo;
//   "box <text>"   each message box as it opens;
//   "stopped"      once recording is off, on "quit".
// The clock stands at the moment given, so every start names its logs alike
// and a second start appends to the files of the first.
// Standard input: "close" closes the open message boxes (reported as
// "closed"); "quit" stops recording and positioning and ends the program.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "account/choose_form.h"
#include "account/login_form.h"
#include "app/main_form.h"
#include "map/map_page.h"
#include "map/map_rendering.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "platform/services.h"

namespace {

void report(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class StandingClock final : public norvik::Clock {
public:
    explicit StandingClock(QDateTime moment) : moment_(std::move(moment)) {}
    QDateTime now() const override { return moment_; }

private:
    QDateTime moment_;
};

// The drills are about the link and the files; the map answers every call at once.
class AnsweringMapPage final : public norvik::MapPage {
public:
    void call(const QString&, const QList<norvik::PageArgument>&, Done done) override {
        QTimer::singleShot(0, [done] {
            if (done) done(norvik::PageCallResult{true, {}, {}});
        });
    }
};

bool linkConnected() {
    return norvik::FIocpClientSocket && norvik::FIocpClientSocket->count() > 0 &&
           norvik::FIocpClientSocket->item(0)->state() == norvik::LinkState::Connected;
}

}  // namespace

int main(int argc, char** argv) {
    // As in the program: past a file-size limit a write fails and the log cuts back.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    norvik::chooseMapRendering();
    if (argc < 4) {
        std::fprintf(stderr, "usage: drill_client <folder> <relay port> <clock moment, ISO 8601>\n");
        return 2;
    }

    StandingClock clock(QDateTime::fromString(QString::fromLocal8Bit(argv[3]), Qt::ISODate));
    norvik::QtDialogs dialogs;
    norvik::Services services;
    services.clock = &clock;
    services.dialogs = &dialogs;
    services.appDir = QString::fromLocal8Bit(argv[1]);
    services.settings.serverHost = QStringLiteral("127.0.0.1");
    services.settings.serverPort = static_cast<quint16>(QByteArray(argv[2]).toUInt());
    services.intervals.maintenanceCycleMs = 50;
    services.intervals.reconnectInactivityMs = 100;
    services.intervals.tearDownWaitMs = 2000;
    services.intervals.loginCloseMs = 10;

    AnsweringMapPage page;
    QPointer<norvik::TMainForm> form = new norvik::TMainForm(services, nullptr, &page);
    form->show();

    bool loginPressed = false;
    bool recording = false;
    int memoLines = 0;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (!form) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* login = qobject_cast<norvik::TLoginForm*>(modal)) {
            if (!loginPressed && linkConnected()) {
                loginPressed = true;
                login->EditName->setText(QStringLiteral("demo"));
                login->EditPasswd->setText(QStringLiteral("demo"));
                login->Button1->click();
            }
        } else if (auto* chooser = qobject_cast<norvik::TChooseForm*>(modal)) {
            if (chooser->cbbDeviceList->count() > 0) chooser->Button1->click();
        } else if (!recording && form->hbTimer.isActive()) {
            recording = true;
            norvik::TcpClient::ReceiveHandler handler = [target = form.data()](const norvik::Delivery& delivery) {
                report("recv " + delivery.bytes);
                target->OnRecvdBuffer3(delivery);
            };
            norvik::FIocpClientSocket->setReceiveHandler(handler);
            form->Button1->click();
            form->ButtonStartRecord->click();
            report(form->bEnableRecord ? "recording" : "not recording");
        }
        const QStringList memo = form->Memo1->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        for (; memoLines < memo.size(); ++memoLines) report("memo " + memo[memoLines].toUtf8());
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box && box->isVisible() && !box->property("reported").toBool()) {
                box->setProperty("reported", true);
                report("box " + box->text().toUtf8());
            }
        }
    });
    operatorTimer.start(10);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, count);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0 && form) {
            const QByteArray command = pending.left(newline).trimmed();
            pending.remove(0, newline + 1);
            if (command == "close") {
                // The operator presses OK on every box that is open.
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(window);
                    if (box && box->isVisible()) box->close();
                }
                report("closed");
            } else if (command == "quit") {
                form->ButtonStopRecord->click();
                report("stopped");
                form->Button2->click();
                form->close();
                QCoreApplication::quit();
                return;
            }
        }
    });

    const int result = QApplication::exec();
    delete form.data();
    return result;
}
