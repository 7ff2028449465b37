#include "account/choose_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "account/dialog_reply.h"
#include "account/login_form.h"
#include "net/link_watch.h"
#include "net/message.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "platform/fonts.h"
#include "platform/services.h"
#include "platform/text_input.h"
#include "platform/user_settings.h"
#include "platform/widgets.h"

namespace norvik {

namespace {

QLabel* labelFor(const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption);
    label->setBuddy(buddy);
    buddy->setAccessibleName(caption);
    return label;
}

// "devcount" as a whole number: decimal digits only, no sign.
qint64 deviceCount(const QString& text) {
    bool digitsOnly = !text.isEmpty();
    for (QChar c : text) digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
    bool ok = false;
    const qint64 count = digitsOnly ? text.toLongLong(&ok) : -1;
    if (!ok) {
        throw MessageError(QStringLiteral("'%1' is not a valid device count").arg(text));
    }
    if (count > TChooseForm::kMaxDeviceCount) {
        throw MessageError(QStringLiteral("device count %1 is too large").arg(text));
    }
    return count;
}

}  // namespace

TChooseForm::TChooseForm(Services& services, QWidget* owner) : QDialog(owner), services_(services) {
    badReplyBox_ = makeBadReplyBox(services_.dialogs, this);
    setObjectName(QStringLiteral("ChooseForm"));
    setWindowTitle(QStringLiteral("GPS管理软件"));
    setFont(windowFont(16));
    setFixedSize(764, 294);

    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("百度地图"), QStringLiteral("高德地图")});
    ComboBox1->setCurrentIndex(0);
    cbbDeviceList = new QComboBox;
    cbbDeviceList->setObjectName(QStringLiteral("cbbDeviceList"));
    cbbDeviceList->setMinimumWidth(200);
    ButtonDeleteDevice = makeButton(QStringLiteral("删除设备"), QStringLiteral("ButtonDeleteDevice"), this);
    Button1 = makeButton(QStringLiteral("确定"), QStringLiteral("Button1"), this);
    Button2 = makeButton(QStringLiteral("退出"), QStringLiteral("Button2"), this);
    Button3 = makeButton(QStringLiteral("Button3"), QStringLiteral("Button3"), this);
    Button3->setVisible(false);

    auto* left = new QGridLayout;
    left->setVerticalSpacing(24);
    left->addWidget(labelFor(QStringLiteral("选择地图："), ComboBox1), 0, 0, Qt::AlignRight);
    left->addWidget(ComboBox1, 0, 1);
    left->addWidget(labelFor(QStringLiteral("选择设备："), cbbDeviceList), 1, 0, Qt::AlignRight);
    left->addWidget(cbbDeviceList, 1, 1);
    left->addWidget(ButtonDeleteDevice, 1, 2);
    auto* confirm = new QHBoxLayout;
    confirm->addWidget(Button1);
    confirm->addSpacing(30);
    confirm->addWidget(Button2);
    confirm->addStretch();
    left->addLayout(confirm, 2, 1, 1, 2);

    GroupBox1 = new QGroupBox;
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Edit1 = new QLineEdit;
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit2 = new QLineEdit;
    Edit2->setObjectName(QStringLiteral("Edit2"));
    ButtonBindDevice = makeButton(QStringLiteral("添加设备"), QStringLiteral("ButtonBindDevice"), GroupBox1);
    auto* right = new QGridLayout(GroupBox1);
    right->setVerticalSpacing(24);
    right->addWidget(labelFor(QStringLiteral("设备名称："), Edit1), 0, 0, Qt::AlignRight);
    right->addWidget(Edit1, 0, 1);
    right->addWidget(labelFor(QStringLiteral("设备唯一ID:"), Edit2), 1, 0, Qt::AlignRight);
    right->addWidget(Edit2, 1, 1);
    right->addWidget(ButtonBindDevice, 2, 1, Qt::AlignLeft);

    LabelLink = new QLabel;
    LabelLink->setObjectName(QStringLiteral("LabelLink"));
    LabelLink->setTextFormat(Qt::PlainText);
    LabelLink->setStyleSheet(QStringLiteral("color: #b03000;"));
    LabelLink->setVisible(false);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 3);
    columns->addSpacing(20);
    columns->addWidget(GroupBox1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 12);
    layout->addLayout(columns);
    layout->addWidget(LabelLink);

    // Keyboard: the order of the layout, Enter confirms the choice.
    setTabOrder(ComboBox1, cbbDeviceList);
    setTabOrder(cbbDeviceList, ButtonDeleteDevice);
    setTabOrder(ButtonDeleteDevice, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, ButtonBindDevice);
    Button1->setDefault(true);

    const int remembered = UserSettings(services_.userSettingsFile).number(remembered::mapType, 0, 0, 1);
    ComboBox1->setCurrentIndex(remembered);
    auto* linkWatch = new LinkWatch(*services_.clock, services_.intervals.linkWatchMs, this);
    connect(linkWatch, &LinkWatch::changed, this, &TChooseForm::showLink);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setSingleShot(true);
    Timer1.setInterval(services_.intervals.chooserNoticeMs);
    connect(&Timer1, &QTimer::timeout, this, &TChooseForm::Timer1Timer);
    connect(Button1, &QPushButton::clicked, this, &TChooseForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TChooseForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TChooseForm::Button3Click);
    connect(ButtonBindDevice, &QPushButton::clicked, this, &TChooseForm::ButtonBindDeviceClick);
    connect(ButtonDeleteDevice, &QPushButton::clicked, this, &TChooseForm::ButtonDeleteDeviceClick);
}

void TChooseForm::keyPressEvent(QKeyEvent* event) {
    // Leaving the chooser ends the program: Escape asks before it does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (confirmEndOnEscape(services_, this)) Button2Click();
        return;
    }
    // Enter while typing a new device adds it rather than confirming the choice.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && GroupBox1->isAncestorOf(focusWidget())) {
        ButtonBindDevice->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TChooseForm::showLink(const LinkStatus& status) { showLinkLine(*LabelLink, status, services_.settings); }

void TChooseForm::sendRequest(const QByteArray& bytes) {
    if (sendOnLink(bytes)) return;
    LabelLink->setText(QStringLiteral("未连接服务器 %1:%2，请求未能发出；连接后请再试")
                           .arg(services_.settings.serverHost)
                           .arg(services_.settings.serverPort));
    LabelLink->setVisible(true);
}

void TChooseForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    isExit = true;
    if (FIocpClientSocket) {
        FIocpClientSocket->setReceiveHandler([this](const Delivery& delivery) { OnRecvdBuffer2(delivery); });
    }
    refresh_device();
}

void TChooseForm::refresh_device() {
    cbbDeviceList->clear();
    sendRequest(MessageBuilder::build(QStringLiteral("querydev"), {{"uiname", strLoginName}}));
}

void TChooseForm::Button1Click() {
    if (cbbDeviceList->count() == 0) {
        services_.dialogs->message(this, QStringLiteral("没有可使用的设备!"));
        return;
    }
    chooseDeviceID = arrayDeviceID.value(cbbDeviceList->currentIndex());
    map_type = ComboBox1->currentIndex();
    UserSettings(services_.userSettingsFile).setValue(remembered::mapType, map_type);
    isExit = false;
    accept();
}

void TChooseForm::Button2Click() { reject(); }

void TChooseForm::Button3Click() { refresh_device(); }

void TChooseForm::ButtonBindDeviceClick() {
    const QString name = trimInput(Edit1->text());
    const QString id = trimInput(Edit2->text());
    if (name.isEmpty()) {
        services_.dialogs->message(this, QStringLiteral("请输入设备名称"));
        return;
    }
    if (id.isEmpty()) {
        services_.dialogs->message(this, QStringLiteral("请输入设备ID"));
        return;
    }
    if (!services_.dialogs->question(this, QStringLiteral("询问"), QStringLiteral("确定添加设备吗？"))) return;
    sendRequest(MessageBuilder::build(QStringLiteral("adddev"), {{"devname", name}, {"devid", id}, {"uiname", strLoginName}}));
}

void TChooseForm::ButtonDeleteDeviceClick() {
    if (cbbDeviceList->count() == 0) {
        services_.dialogs->message(this, QStringLiteral("没有可删除的设备"));
        return;
    }
    const QString id = arrayDeviceID.value(cbbDeviceList->currentIndex());
    if (id.isEmpty()) {
        services_.dialogs->message(this, QStringLiteral("没有有效的设备ID"));
        return;
    }
    if (!services_.dialogs->question(this, QStringLiteral("询问"), QStringLiteral("确定删除设备吗？"))) return;
    sendRequest(MessageBuilder::build(QStringLiteral("deldev"), {{"devid", id}, {"uiname", strLoginName}}));
}

void TChooseForm::OnRecvdBuffer2(const Delivery& delivery) {
    handleDialogReply(delivery, *services_.dialogs, this, *badReplyBox_, QStringLiteral("错误的数据 : "), [this](const Message& message) {
        const QString action = message.text("action");
        if (action == u"adddev" || action == u"deldev") {
            if (message.text("status") != u"OK") {
                const QString failure = action == u"adddev" ? QStringLiteral("添加失败 : ") : QStringLiteral("删除失败 : ");
                services_.dialogs->message(this, failure + message.text("statusdetail"));
                return;
            }
            refresh_device();
            Timer1.start();
        } else if (action == u"querydev") {
            if (message.text("status") != u"OK") {
                services_.dialogs->message(this, QStringLiteral("刷新设备失败 : ") + message.text("statusdetail"));
                return;
            }
            showDeviceList(message);
        }
    });
}

void TChooseForm::showDeviceList(const Message& message) {
    // The list and the two arrays are rebuilt together from this one reply,
    // and only after all of it has been read, so the list never shows an entry
    // the arrays do not hold, whatever replies came before.
    const qint64 count = deviceCount(message.text("devcount"));
    QStringList ids, names;
    for (qint64 i = 0; i < count; ++i) {
        ids << QString();
        names << QString();
    }
    QStringList shown;
    if (count > 0) {
        const auto list = message.objects("devicelist");
        for (size_t i = 0; i < list.size() && static_cast<qint64>(i) < count; ++i) {
            ids[static_cast<qsizetype>(i)] = list[i].text("id");
            names[static_cast<qsizetype>(i)] = list[i].text("name");
            shown << names[static_cast<qsizetype>(i)];
        }
    }
    arrayDeviceID = ids;
    arrayDeviceName = names;
    cbbDeviceList->clear();
    cbbDeviceList->addItems(shown);
    if (!shown.isEmpty()) cbbDeviceList->setCurrentIndex(0);
}

void TChooseForm::Timer1Timer() {
    Timer1.stop();
    services_.dialogs->message(this, QStringLiteral("操作成功"));
}

}  // namespace norvik
