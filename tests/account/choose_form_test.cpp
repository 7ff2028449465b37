#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "account/choose_form.h"
#include "session.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

QStringList entries(const QComboBox* list) {
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->itemText(i);
    return names;
}

// A chooser shown after a real login at the relay.
class ChooseFormTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay.start()); }

    void openChooser(const QString& name = QStringLiteral("demo"), const QString& password = QStringLiteral("demo")) {
        session = std::make_unique<LoginSession>(test, relay.port());
        ASSERT_TRUE(session->logIn(name, password));
        chooser = std::make_unique<TChooseForm>(test.services, nullptr);
        chooser->show();
    }
    bool listed(int count) {
        return waitUntil([&] { return chooser->cbbDeviceList->count() == count && arrayDeviceID.size() == count; });
    }
    void TearDown() override {
        chooser.reset();
        session.reset();
    }

    TestServices test;
    RelayProcess relay;
    std::unique_ptr<LoginSession> session;
    std::unique_ptr<TChooseForm> chooser;
};

TEST_F(ChooseFormTest, ListsTheDemoDeviceAndConfirmsIt) {
    openChooser();
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"(recv #1 {"action":"querydev","uiname":"demo"})")));
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(chooser->cbbDeviceList->currentIndex(), 0);
    EXPECT_EQ(arrayDeviceID, QStringList{QStringLiteral("NV-0001")});
    chooser->ComboBox1->setCurrentIndex(1);
    chooser->Button1->click();
    EXPECT_FALSE(chooser->isExit);
    EXPECT_EQ(chooser->map_type, 1);
    EXPECT_EQ(chooseDeviceID, "NV-0001");
}

TEST_F(ChooseFormTest, AddAndDeleteRefreshTheListAndReportSuccess) {
    openChooser();
    ASSERT_TRUE(listed(1));
    chooser->Edit1->setText(QStringLiteral(" 二号船 "));
    chooser->Edit2->setText(QStringLiteral("NV-0002"));
    chooser->ButtonBindDevice->click();
    EXPECT_EQ(test.dialogs.questions(), QStringList{QStringLiteral("确定添加设备吗？")});
    EXPECT_EQ(test.dialogs.entries.front().caption, QStringLiteral("询问"));
    EXPECT_TRUE(relay.waitForLog(
        QStringLiteral(R"({"action":"adddev","devname":"二号船","devid":"NV-0002","uiname":"demo"})")));
    ASSERT_TRUE(listed(2));
    EXPECT_EQ(entries(chooser->cbbDeviceList), (QStringList{QStringLiteral("演示设备"), QStringLiteral("二号船")}));
    EXPECT_EQ(arrayDeviceID, (QStringList{QStringLiteral("NV-0001"), QStringLiteral("NV-0002")}));
    EXPECT_TRUE(waitUntil([&] { return test.dialogs.messages() == QStringList{QStringLiteral("操作成功")}; }));
    EXPECT_EQ(chooser->Edit2->text(), "NV-0002");

    chooser->Edit1->setText(QStringLiteral("重复"));
    chooser->ButtonBindDevice->click();
    EXPECT_TRUE(waitUntil([&] { return test.dialogs.messages().contains(QStringLiteral("添加失败 : 设备ID已存在")); }));

    test.dialogs.clear();
    chooser->cbbDeviceList->setCurrentIndex(1);
    chooser->ButtonDeleteDevice->click();
    EXPECT_EQ(test.dialogs.questions(), QStringList{QStringLiteral("确定删除设备吗？")});
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"({"action":"deldev","devid":"NV-0002","uiname":"demo"})")));
    ASSERT_TRUE(listed(1));
    EXPECT_TRUE(waitUntil([&] { return test.dialogs.messages() == QStringList{QStringLiteral("操作成功")}; }));
}

TEST_F(ChooseFormTest, CancelInTheQuestionSendsNothing) {
    openChooser();
    ASSERT_TRUE(listed(1));
    test.dialogs.answers = {false, false};
    chooser->Edit1->setText(QStringLiteral("x"));
    chooser->Edit2->setText(QStringLiteral("y"));
    chooser->ButtonBindDevice->click();
    chooser->ButtonDeleteDevice->click();
    EXPECT_EQ(test.dialogs.questions().size(), 2);
    EXPECT_FALSE(relay.waitForLog(QStringLiteral("adddev"), 300));
    EXPECT_FALSE(relay.waitForLog(QStringLiteral("deldev"), 10));
}

TEST_F(ChooseFormTest, AccountWithoutDevices) {
    session = std::make_unique<LoginSession>(test, relay.port());
    ASSERT_TRUE(session->connected());
    TRegForm reg(test.services, session->dialog.get());
    reg.show();
    reg.Edit1->setText(QStringLiteral("empty"));
    reg.Edit2->setText(QStringLiteral("pw"));
    reg.Edit3->setText(QStringLiteral("pw"));
    reg.Button1->click();
    ASSERT_TRUE(waitUntil([&] { return test.dialogs.messages() == QStringList{QStringLiteral("注册成功")}; }));
    reg.close();
    FIocpClientSocket->setReceiveHandler([&](const Delivery& delivery) { session->dialog->OnRecvdBuffer2(delivery); });
    ASSERT_TRUE(session->logIn(QStringLiteral("empty"), QStringLiteral("pw")));
    chooser = std::make_unique<TChooseForm>(test.services, nullptr);
    chooser->show();
    ASSERT_TRUE(relay.waitForLog(QStringLiteral(R"(send #1 {"action":"querydev","status":"OK","devcount":"0")")));
    test.dialogs.clear();
    chooser->Button1->click();
    chooser->ButtonDeleteDevice->click();
    EXPECT_EQ(test.dialogs.messages(), (QStringList{QStringLiteral("没有可使用的设备!"), QStringLiteral("没有可删除的设备")}));
    EXPECT_TRUE(chooser->isExit);
}

TEST(ChooseFormInput, MissingNameOrIdAndTheExitButton) {
    TestServices test;
    resetGlobals();
    TChooseForm chooser(test.services, nullptr);
    chooser.ButtonBindDevice->click();
    chooser.Edit1->setText(QStringLiteral("name"));
    chooser.Edit2->setText(QStringLiteral(" \t"));
    chooser.ButtonBindDevice->click();
    EXPECT_EQ(test.dialogs.messages(), (QStringList{QStringLiteral("请输入设备名称"), QStringLiteral("请输入设备ID")}));
    EXPECT_TRUE(test.dialogs.questions().isEmpty());
    chooser.show();
    chooser.ComboBox1->setCurrentIndex(1);
    chooser.Button2->click();
    EXPECT_TRUE(chooser.isExit);
    EXPECT_TRUE(chooseDeviceID.isEmpty());
}

struct ListCase {
    const char* name;
    QByteArray reply;
    QStringList shown;
    QStringList ids;
    QString message;
};

TEST(ChooseFormReplies, DeviceListsAsTheServerSendsThem) {
    const ListCase cases[] = {
        {"three in server order",
         R"({"action":"querydev","status":"OK","devcount":"3","devicelist":[{"id":"c","name":"C"},{"id":"a","name":"A"},{"id":"b","name":"B"}]})",
         {"C", "A", "B"}, {"c", "a", "b"}, {}},
        {"count as a number", R"({"action":"querydev","status":"OK","devcount":1,"devicelist":[{"id":"a","name":"A"}]})",
         {"A"}, {"a"}, {}},
        {"count larger than the list",
         R"({"action":"querydev","status":"OK","devcount":"3","devicelist":[{"id":"a","name":"A"}]})", {"A"}, {"a", "", ""}, {}},
        {"elements beyond the count are dropped",
         R"({"action":"querydev","status":"OK","devcount":"1","devicelist":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})",
         {"A"}, {"a"}, {}},
        {"zero reads no list", R"({"action":"querydev","status":"OK","devcount":"0"})", {}, {}, {}},
        {"refused", R"({"action":"querydev","status":"FAIL","statusdetail":"忙"})", {}, {}, QStringLiteral("刷新设备失败 : 忙")},
        {"negative count", R"({"action":"querydev","status":"OK","devcount":"-1"})", {}, {}, QStringLiteral("错误的数据 : ")},
        {"count not a number", R"({"action":"querydev","status":"OK","devcount":"abc"})", {}, {}, QStringLiteral("错误的数据 : ")},
        {"list missing", R"({"action":"querydev","status":"OK","devcount":"2"})", {}, {},
         QStringLiteral("错误的数据 : Value 'devicelist' not found")},
        {"element without name", R"({"action":"querydev","status":"OK","devcount":"1","devicelist":[{"id":"a"}]})", {}, {},
         QStringLiteral("错误的数据 : Value 'name' not found")},
        {"other actions are ignored", R"({"action":"login","status":"OK"})", {}, {}, {}},
    };
    for (const auto& item : cases) {
        TestServices test;
        resetGlobals();
        TChooseForm chooser(test.services, nullptr);
        chooser.OnRecvdBuffer2(Delivery{item.reply, false});
        EXPECT_EQ(entries(chooser.cbbDeviceList), item.shown) << item.name;
        EXPECT_EQ(arrayDeviceID, item.ids) << item.name;
        EXPECT_EQ(arrayDeviceName.size(), arrayDeviceID.size()) << item.name;
        if (item.message.isEmpty()) {
            EXPECT_TRUE(test.dialogs.messages().isEmpty()) << item.name;
        } else {
            ASSERT_EQ(test.dialogs.messages().size(), 1) << item.name;
            EXPECT_TRUE(test.dialogs.messages()[0].startsWith(item.message)) << item.name;
        }
        if (!item.shown.isEmpty()) {
            EXPECT_EQ(chooser.cbbDeviceList->currentIndex(), 0) << item.name;
        }
    }
}

TEST(ChooseFormReplies, DeeplyNestedListIsBadDataAndLeavesTheListAlone) {
    TestServices test;
    resetGlobals();
    TChooseForm chooser(test.services, nullptr);
    chooser.OnRecvdBuffer2(Delivery{R"({"action":"querydev","status":"OK","devcount":"1","devicelist":[{"id":"a","name":"A"}]})", false});
    const QByteArray deep = R"({"action":"querydev","status":"OK","devcount":"1","devicelist":)" +
                            QByteArray(200000, '[') + QByteArray(200000, ']') + "}";
    chooser.OnRecvdBuffer2(Delivery{deep, false});
    EXPECT_EQ(test.dialogs.messages(), QStringList{QStringLiteral("错误的返回数据")});
    EXPECT_EQ(entries(chooser.cbbDeviceList), QStringList{"A"});
    EXPECT_EQ(arrayDeviceID, QStringList{"a"});
}

TEST(ChooseFormReplies, TwoListRepliesNeverShowAnEntryWithoutADevice) {
    TestServices test;
    resetGlobals();
    TChooseForm chooser(test.services, nullptr);
    chooser.OnRecvdBuffer2(Delivery{R"({"action":"querydev","status":"OK","devcount":"2","devicelist":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})", false});
    chooser.OnRecvdBuffer2(Delivery{R"({"action":"querydev","status":"OK","devcount":"1","devicelist":[{"id":"a","name":"A"}]})", false});
    EXPECT_EQ(entries(chooser.cbbDeviceList), QStringList{"A"});
    EXPECT_EQ(arrayDeviceID, QStringList{"a"});
}

}  // namespace

namespace {

TEST_F(ChooseFormTest, AfterADroppedLinkTheLoginIsSentAgainAndTheChooserKeepsWorking) {
    openChooser();
    ASSERT_TRUE(listed(1));
    test.dialogs.clear();
    relay.command(QStringLiteral("drop"));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("open #2")));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("recv #2 ") + QString::fromUtf8(loginbufArray)));
    chooser->Button3->click();
    EXPECT_TRUE(relay.waitForLog(QStringLiteral(R"(recv #2 {"action":"querydev","uiname":"demo"})")));
    EXPECT_TRUE(listed(1));
    EXPECT_TRUE(test.dialogs.entries.empty()) << test.dialogs.messages().join(u'|').toStdString();
}

TEST(ChooseFormReplies, AFloodOfUnreadableRepliesRaisesOneBoxAtATime) {
    TestServices test;
    TChooseForm chooser(test.services, nullptr);
    for (int i = 0; i < 100; ++i) chooser.OnRecvdBuffer2(Delivery{QByteArray(4000, '['), true});
    EXPECT_EQ(test.dialogs.messages(), QStringList{QStringLiteral("错误的返回数据")});
    ASSERT_TRUE(test.dialogs.closeNotice());
    EXPECT_EQ(test.dialogs.messages().last(), QStringLiteral("另有 99 条错误的返回数据"));
    ASSERT_TRUE(test.dialogs.closeNotice());
    EXPECT_EQ(test.dialogs.messages().size(), 2);
}

}  // namespace
