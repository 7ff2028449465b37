#include "account/login_form.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "account/dialog_reply.h"
#include "account/password_digest.h"
#include "net/link_watch.h"
#include "net/message.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "platform/fonts.h"
#include "platform/secret_store.h"
#include "platform/services.h"
#include "platform/settings_form.h"
#include "platform/text_input.h"
#include "platform/user_settings.h"
#include "platform/widgets.h"

Q_LOGGING_CATEGORY(lcWindows, "norvik.windows", QtWarningMsg)

namespace norvik {

namespace {

QLineEdit* addLabelledEdit(QGridLayout* grid, int row, const QString& caption, const QString& name, bool password) {
    auto* label = new QLabel(caption);
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setAccessibleName(caption);
    label->setBuddy(edit);
    if (password) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
    }
    grid->addWidget(label, row, 0, Qt::AlignRight);
    grid->addWidget(edit, row, 1);
    return edit;
}

}  // namespace

TLoginForm::TLoginForm(Services& services, QWidget* owner) : QDialog(owner), services_(services) {
    badReplyBox_ = makeBadReplyBox(services_.dialogs, this);
    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(QStringLiteral("登录"));
    setFont(windowFont(11));
    setFixedSize(480, 257);

    Button3 = makeButton(QStringLiteral("注册账号"), QStringLiteral("Button3"));
    ButtonSettings = makeButton(QStringLiteral("服务器设置…"), QStringLiteral("ButtonSettings"));
    auto* top = new QHBoxLayout;
    top->addWidget(ButtonSettings);
    top->addStretch();
    top->addWidget(Button3);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(60, 10, 60, 10);
    grid->setVerticalSpacing(18);
    EditName = addLabelledEdit(grid, 0, QStringLiteral("用户名："), QStringLiteral("EditName"), false);
    EditPasswd = addLabelledEdit(grid, 1, QStringLiteral("密码："), QStringLiteral("EditPasswd"), true);

    Button1 = makeButton(QStringLiteral("登录"), QStringLiteral("Button1"));
    Button2 = makeButton(QStringLiteral("关闭"), QStringLiteral("Button2"));
    auto* buttons = dialogButtonRow(Button1, Button2);

    LabelLink = new QLabel;
    LabelLink->setObjectName(QStringLiteral("LabelLink"));
    LabelLink->setTextFormat(Qt::PlainText);
    LabelLink->setAlignment(Qt::AlignCenter);
    LabelLink->setWordWrap(true);
    LabelLink->setStyleSheet(QStringLiteral("color: #b03000;"));
    LabelLink->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch();
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(LabelLink);
    layout->addSpacing(8);

    // Keyboard order follows the layout: name, password, log in, close, register.
    setTabOrder(EditName, EditPasswd);
    setTabOrder(EditPasswd, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, ButtonSettings);
    EditName->setText(UserSettings(services_.userSettingsFile).text(remembered::userName));

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setSingleShot(true);
    Timer1.setInterval(services_.intervals.loginCloseMs);
    connect(&Timer1, &QTimer::timeout, this, &TLoginForm::Timer1Timer);
    connect(Button1, &QPushButton::clicked, this, &TLoginForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TLoginForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TLoginForm::Button3Click);
    connect(ButtonSettings, &QPushButton::clicked, this, [this] { editSettings(services_, this); });
}

bool editSettings(Services& services, QWidget* parent) {
    const Settings deployment = Settings::load(services.appDir + QStringLiteral("/norvik.ini"));
    TSettingsForm dialog(deployment, services.settings, parent,
                         services.secrets ? services.secrets->note() : QString());
    if (dialog.exec() != QDialog::Accepted) return false;
    UserSettings user(services.userSettingsFile);
    dialog.store(user, services.secrets);
    const Settings edited = dialog.edited();
    if (edited.serverHost != services.settings.serverHost && FIocpClientSocket && FIocpClientSocket->count() > 0) {
        FIocpClientSocket->item(0)->setHost(edited.serverHost);
    }
    services.settings = edited;
    return true;
}

bool confirmEndOnEscape(Services& services, QWidget* dialog) {
    return services.dialogs->question(dialog, QStringLiteral("询问"), QStringLiteral("确定退出程序吗？"));
}

void TLoginForm::keyPressEvent(QKeyEvent* event) {
    // Closing this dialog ends the program: Escape asks before it does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (confirmEndOnEscape(services_, this)) Button2Click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TLoginForm::showLink(const LinkStatus& status) { showLinkLine(*LabelLink, status, services_.settings); }

void TLoginForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        qCDebug(lcWindows) << "login dialog shown";
        FormShow();
        // A name remembered from the last run leaves the cursor on the password.
        (EditName->text().isEmpty() ? EditName : EditPasswd)->setFocus();
    }
}

void TLoginForm::FormShow() {
    FIocpClientSocket = new TcpClient(this, services_.intervals.maintenanceCycleMs);
    FIocpClientSocket->setConnectedHandler([this](RemoteContext& context) { OnContextConnected(context); });
    installReceiveHandler();
    connect_server(services_.settings.serverHost, services_.settings.serverPort);
    linkWatch_ = new LinkWatch(*services_.clock, services_.intervals.linkWatchMs, this);
    connect(linkWatch_, &LinkWatch::changed, this, &TLoginForm::showLink);
}

void TLoginForm::installReceiveHandler() {
    FIocpClientSocket->setReceiveHandler([this](const Delivery& delivery) { OnRecvdBuffer2(delivery); });
}

void TLoginForm::connect_server(const QString& host, quint16 port) {
    SpinLockGuard lock(FSpinLock);
    FIocpClientSocket->open();
    RemoteContext* context = FIocpClientSocket->add();
    context->setHost(host);
    context->setPort(port);
    context->connectAsync();
    context->setAsyncCycleHandler([this](RemoteContext& connection) { OnASyncCycle(connection); });
}

void TLoginForm::OnASyncCycle(RemoteContext& context) {
    // Runs on the client's background thread; touches no widget.
    reconnectCheck(context, *FIocpClientSocket, services_.intervals.reconnectInactivityMs);
}

void TLoginForm::OnContextConnected(RemoteContext& context) {
    // The relay forgets a connection's login when it drops; once a login has
    // been accepted, whichever window is in front (the chooser too) needs it
    // again on the new connection.
    if (loginAccepted_) context.send(loginbufArray);
}

void TLoginForm::Button1Click() {
    const QString name = trimInput(EditName->text());
    const QString password = trimInput(EditPasswd->text());
    if (name.isEmpty()) {
        services_.dialogs->message(this, QStringLiteral("请输入用户名再注册"));
        return;
    }
    if (password.isEmpty()) {
        services_.dialogs->message(this, QStringLiteral("请输入密码"));
        return;
    }
    const QString digest = passwordDigest(password);
    strLoginName = name;
    UserSettings(services_.userSettingsFile).setValue(remembered::userName, name);
    loginbufArray =
        MessageBuilder::build(QStringLiteral("login"), {{"name", name}, {"passwd", digest}, {"type", QStringLiteral("ui")}});
    if (!sendOnLink(loginbufArray) && linkWatch_) {
        linkWatch_->poll();
        LabelLink->setText(QStringLiteral("未连接服务器 %1:%2，登录请求未能发出；连接后请再点“登录”")
                               .arg(services_.settings.serverHost)
                               .arg(services_.settings.serverPort));
        LabelLink->setVisible(true);
    }
}

void TLoginForm::Button2Click() {
    bLoginOk = false;
    reject();
}

void TLoginForm::Button3Click() {
    RegForm = new TRegForm(services_, this);
    RegForm->exec();
    installReceiveHandler();
}

void TLoginForm::OnRecvdBuffer2(const Delivery& delivery) {
    handleDialogReply(delivery, *services_.dialogs, this, *badReplyBox_, QStringLiteral("错误的数据 : "), [this](const Message& message) {
        if (message.text("action") != u"login") return;
        if (message.text("status") != u"OK") {
            services_.dialogs->message(this, QStringLiteral("登录失败 : ") + message.text("statusdetail"));
            return;
        }
        loginAccepted_ = true;
        Timer1.start();
    });
}

void TLoginForm::Timer1Timer() {
    Timer1.stop();
    bLoginOk = true;
    accept();
}

TRegForm::TRegForm(Services& services, QWidget* owner) : QDialog(owner), services_(services) {
    badReplyBox_ = makeBadReplyBox(services_.dialogs, this);
    setObjectName(QStringLiteral("RegForm"));
    setWindowTitle(QStringLiteral("注册用户:"));
    setFont(windowFont(11));
    setFixedSize(377, 263);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(30, 20, 40, 10);
    grid->setVerticalSpacing(18);
    Edit1 = addLabelledEdit(grid, 0, QStringLiteral("用户名："), QStringLiteral("Edit1"), false);
    Edit2 = addLabelledEdit(grid, 1, QStringLiteral("密码："), QStringLiteral("Edit2"), true);
    Edit3 = addLabelledEdit(grid, 2, QStringLiteral("再次输入密码："), QStringLiteral("Edit3"), true);

    Button1 = makeButton(QStringLiteral("注册"), QStringLiteral("Button1"));
    Button2 = makeButton(QStringLiteral("关闭"), QStringLiteral("Button2"));
    auto* buttons = dialogButtonRow(Button1, Button2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    layout->addSpacing(16);

    connect(Button1, &QPushButton::clicked, this, &TRegForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TRegForm::Button2Click);
}

void TRegForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (FIocpClientSocket) {
        FIocpClientSocket->setReceiveHandler([this](const Delivery& delivery) { OnRecvdBuffer2(delivery); });
    }
}

void TRegForm::Button1Click() {
    const QString name = trimInput(Edit1->text());
    const QString password = trimInput(Edit2->text());
    const QString repeated = trimInput(Edit3->text());
    if (name.isEmpty()) {
        services_.dialogs->message(this, QStringLiteral("请输入用户名再注册"));
        return;
    }
    if (password.isEmpty()) {
        services_.dialogs->message(this, QStringLiteral("请输入密码"));
        return;
    }
    if (password != repeated) {
        services_.dialogs->message(this, QStringLiteral("2次输入的密码不相同"));
        return;
    }
    sendOnLink(MessageBuilder::build(QStringLiteral("Reg"), {{"name", name}, {"passwd", passwordDigest(password)}}));
}

void TRegForm::Button2Click() { reject(); }

void TRegForm::OnRecvdBuffer2(const Delivery& delivery) {
    // Replies are decoded as UTF-8 like every other reply: the server sends
    // UTF-8, and an 8-bit decoding would garble a Chinese "statusdetail".
    handleDialogReply(delivery, *services_.dialogs, this, *badReplyBox_, QStringLiteral("错误的数据:"), [this](const Message& message) {
        if (message.text("action") != u"reg") return;
        if (message.text("status") == u"OK") {
            services_.dialogs->message(this, QStringLiteral("注册成功"));
        } else {
            services_.dialogs->message(this, QStringLiteral("注册失败") + message.text("statusdetail"));
        }
    });
}

}  // namespace norvik
