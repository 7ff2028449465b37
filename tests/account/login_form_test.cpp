#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTimer>

#include "account/password_digest.h"
#include "net/message.h"
#include "session.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

TEST(PasswordDigest, UpperCaseHexOfOneBytePerCodeUnit) {
    EXPECT_EQ(passwordDigest(QStringLiteral("demo")), "FE01CE2A7FBAC8FAFAED7C982A04E229");
    EXPECT_EQ(passwordDigest(QStringLiteral("密码")), md5("??"));
    EXPECT_EQ(passwordDigest(QStringLiteral("密码")), passwordDigest(QStringLiteral("口令")));
    EXPECT_NE(passwordDigest(QStringLiteral("密码")), passwordDigest(QStringLiteral("密码口")));
    EXPECT_EQ(passwordDigest(QStringLiteral("a😀")), md5("a??"));  // two UTF-16 code units
}

class LoginFormTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay.start()); }
    TestServices test;
    RelayProcess relay;
};

TEST_F(LoginFormTest, DemoLoginSendsExactBytesAndClosesAfterTheTimer) {
    LoginSession session(test, relay.port());
    ASSERT_TRUE(session.connected());
    session.type(QStringLiteral("  demo \t"), QStringLiteral(" demo "));
    session.dialog->Button1->click();
    const QByteArray expected =
        R"({"action":"login","name":"demo","passwd":"FE01CE2A7FBAC8FAFAED7C982A04E229","type":"ui"})";
    EXPECT_EQ(loginbufArray, expected);
    EXPECT_EQ(strLoginName, "demo");
    EXPECT_TRUE(relay.waitForLog(QString::fromUtf8("recv #1 " + expected)));
    // The reply starts the timer; the dialog closes only when it fires.
    ASSERT_TRUE(waitUntil([&] { return session.dialog->Timer1.isActive() || session.dialog->bLoginOk; }));
    EXPECT_EQ(session.dialog->Timer1.interval(), 500);
    EXPECT_TRUE(waitUntil([&] { return session.dialog->bLoginOk; }, 3000));
    EXPECT_EQ(session.dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(test.dialogs.entries.empty());
}

TEST_F(LoginFormTest, WrongPasswordIsRefusedAndTheDialogStays) {
    LoginSession session(test, relay.port());
    ASSERT_TRUE(session.connected());
    session.type(QStringLiteral("demo"), QStringLiteral("wrong"));
    session.dialog->Button1->click();
    ASSERT_TRUE(waitUntil([&] { return !test.dialogs.messages().isEmpty(); }));
    EXPECT_EQ(test.dialogs.messages(), QStringList{QStringLiteral("登录失败 : 用户名或密码错误")});
    EXPECT_FALSE(session.dialog->bLoginOk);
    EXPECT_FALSE(session.dialog->Timer1.isActive());
}

TEST_F(LoginFormTest, NameWithQuoteBackslashAndChineseIsSentEscaped) {
    LoginSession session(test, relay.port());
    ASSERT_TRUE(session.connected());
    session.type(QStringLiteral("张\"三\\"), QStringLiteral("x"));
    session.dialog->Button1->click();
    const QString expected = QStringLiteral(R"({"action":"login","name":"张\"三\\","passwd":"%1","type":"ui"})")
                                 .arg(passwordDigest(QStringLiteral("x")));
    EXPECT_EQ(loginbufArray, expected.toUtf8());
    EXPECT_TRUE(relay.waitForLog(QStringLiteral("recv #1 ") + expected));
}

TEST_F(LoginFormTest, EmptyInputIsRejectedBeforeSending) {
    LoginSession session(test, relay.port());
    ASSERT_TRUE(session.connected());
    const struct {
        const char* name;
        const char* password;
        const char* message;
    } cases[] = {
        {"", "demo", "请输入用户名再注册"},
        {"  \t ", "demo", "请输入用户名再注册"},
        {"demo", "", "请输入密码"},
        {"demo", "   ", "请输入密码"},
    };
    for (const auto& item : cases) {
        test.dialogs.clear();
        session.type(QString::fromUtf8(item.name), QString::fromUtf8(item.password));
        session.dialog->Button1->click();
        EXPECT_EQ(test.dialogs.messages(), QStringList{QString::fromUtf8(item.message)}) << item.name;
    }
    EXPECT_TRUE(loginbufArray.isEmpty());
    EXPECT_FALSE(relay.waitForLog(QStringLiteral("recv"), 200));
}

TEST_F(LoginFormTest, ServerUnreachableAtStartThenUp) {
    relay.command(QStringLiteral("refuse 600"));
    ASSERT_TRUE(relay.waitForLog(QStringLiteral("done refuse")));
    LoginSession session(test, relay.port());
    session.type(QStringLiteral("demo"), QStringLiteral("demo"));
    session.dialog->Button1->click();  // lost: nothing is shown, nothing queued
    EXPECT_TRUE(test.dialogs.entries.empty());
    ASSERT_TRUE(session.connected());
    EXPECT_FALSE(relay.waitForLog(QStringLiteral("recv"), 300));
    session.dialog->Button1->click();
    EXPECT_TRUE(waitUntil([&] { return session.dialog->bLoginOk; }));
    EXPECT_EQ(relay.log().filter(QStringLiteral("\"action\":\"login\"")).filter(QStringLiteral("recv")).size(), 1);
}

// Replies handed straight to the dialog, as the link delivers them.
struct ReplyCase {
    QByteArray bytes;
    bool unparseable;
    QStringList messages;
    bool accepted;
};

TEST(LoginFormReplies, EachReplyIsReadAsTheDialogMust) {
    const ReplyCase cases[] = {
        {R"({"action":"login","status":"OK"})", false, {}, true},
        {R"({"action":"Login","status":"OK"})", false, {}, false},
        {R"({"action":"login","status":"ok","statusdetail":"x"})", false, {QStringLiteral("登录失败 : x")}, false},
        {R"({"action":"login","status":"NO"})", false, {QStringLiteral("错误的数据 : Value 'statusdetail' not found")}, false},
        {R"({"status":"OK"})", false, {QStringLiteral("错误的数据 : Value 'action' not found")}, false},
        {"not json", true, {QStringLiteral("错误的返回数据")}, false},
        {R"({"action":"login"}x)", false, {QStringLiteral("错误的返回数据")}, false},
    };
    for (const auto& item : cases) {
        TestServices test;
        TLoginForm dialog(test.services, nullptr);
        dialog.OnRecvdBuffer2(Delivery{item.bytes, item.unparseable});
        EXPECT_EQ(test.dialogs.messages(), item.messages) << item.bytes.toStdString();
        EXPECT_EQ(dialog.Timer1.isActive(), item.accepted) << item.bytes.toStdString();
    }
    TestServices test;
    TLoginForm dialog(test.services, nullptr);
    dialog.OnRecvdBuffer2(Delivery{"[1]", false});
    ASSERT_EQ(test.dialogs.messages().size(), 1);
    EXPECT_TRUE(test.dialogs.messages()[0].startsWith(QStringLiteral("错误的数据 : ")));
}

TEST(LoginFormReplies, UnreadableRepliesShowOneBoxAtATime) {
    TestServices test;
    TLoginForm dialog(test.services, nullptr);
    for (int i = 0; i < 3; ++i) dialog.OnRecvdBuffer2(Delivery{"not json", true});
    EXPECT_EQ(test.dialogs.messages(), QStringList{QStringLiteral("错误的返回数据")});
    ASSERT_TRUE(test.dialogs.closeNotice());
    EXPECT_EQ(test.dialogs.messages().last(), QStringLiteral("另有 2 条错误的返回数据"));
    // The login that follows is still taken.
    dialog.OnRecvdBuffer2(Delivery{R"({"action":"login","status":"OK"})", false});
    EXPECT_TRUE(dialog.Timer1.isActive());
}

TEST(LoginFormReplies, CloseButtonLeavesWithoutLogin) {
    TestServices test;
    TLoginForm dialog(test.services, nullptr);
    dialog.Button2->click();
    EXPECT_FALSE(dialog.bLoginOk);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

class RegFormTest : public LoginFormTest {};

TEST_F(RegFormTest, RegistersOnceThenRefusesTheSameName) {
    LoginSession session(test, relay.port());
    ASSERT_TRUE(session.connected());
    TRegForm reg(test.services, session.dialog.get());
    reg.show();
    reg.Edit1->setText(QStringLiteral(" 新用户 "));
    reg.Edit2->setText(QStringLiteral("pw"));
    reg.Edit3->setText(QStringLiteral("pw"));
    reg.Button1->click();
    EXPECT_TRUE(relay.waitForLog(
        QStringLiteral(R"(recv #1 {"action":"Reg","name":"新用户","passwd":"%1"})").arg(passwordDigest(QStringLiteral("pw")))));
    ASSERT_TRUE(waitUntil([&] { return test.dialogs.messages().size() == 1; }));
    reg.Button1->click();
    ASSERT_TRUE(waitUntil([&] { return test.dialogs.messages().size() == 2; }));
    // The refusal's Chinese detail arrives intact, appended without separator.
    EXPECT_EQ(test.dialogs.messages(), (QStringList{QStringLiteral("注册成功"), QStringLiteral("注册失败用户名已存在")}));
    EXPECT_EQ(reg.Edit1->text(), QStringLiteral(" 新用户 "));

    // The new account logs in from the login dialog.
    reg.close();
    session.dialog->show();
    FIocpClientSocket->setReceiveHandler([&](const Delivery& delivery) { session.dialog->OnRecvdBuffer2(delivery); });
    EXPECT_TRUE(session.logIn(QStringLiteral("新用户"), QStringLiteral("pw")));
}

TEST_F(RegFormTest, RegistrationDialogTakesRepliesWhileOpenAndGivesThemBack) {
    LoginSession session(test, relay.port());
    ASSERT_TRUE(session.connected());
    QTimer driver;
    bool pressed = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* reg = qobject_cast<TRegForm*>(QApplication::activeModalWidget());
        if (!reg) return;
        if (!pressed) {
            reg->Edit1->setText(QStringLiteral("surveyor"));
            reg->Edit2->setText(QStringLiteral("pw"));
            reg->Edit3->setText(QStringLiteral("pw"));
            reg->Button1->click();
            pressed = true;
        } else if (!test.dialogs.messages().isEmpty()) {
            reg->Button2->click();
        }
    });
    driver.start(10);
    session.dialog->Button3->click();  // runs the registration dialog until it is closed
    driver.stop();
    EXPECT_EQ(test.dialogs.messages(), QStringList{QStringLiteral("注册成功")});
    ASSERT_TRUE(session.dialog->RegForm);
    EXPECT_TRUE(session.logIn(QStringLiteral("surveyor"), QStringLiteral("pw")));
}

TEST(RegFormReplies, ValidationAndReplies) {
    TestServices test;
    TRegForm reg(test.services, nullptr);
    const struct {
        const char* name;
        const char* password;
        const char* again;
        const char* message;
    } inputs[] = {
        {" ", "a", "a", "请输入用户名再注册"},
        {"u", "", "", "请输入密码"},
        {"u", "a", "b", "2次输入的密码不相同"},
        {"u", "a", " a", nullptr},  // trimmed alike: sent (lost, no link here)
    };
    for (const auto& item : inputs) {
        test.dialogs.clear();
        reg.Edit1->setText(QString::fromUtf8(item.name));
        reg.Edit2->setText(QString::fromUtf8(item.password));
        reg.Edit3->setText(QString::fromUtf8(item.again));
        reg.Button1->click();
        EXPECT_EQ(test.dialogs.messages(), item.message ? QStringList{QString::fromUtf8(item.message)} : QStringList{});
    }
    const ReplyCase replies[] = {
        {R"({"action":"Reg","status":"OK"})", false, {}, false},
        {R"({"action":"reg","status":"OK"})", false, {QStringLiteral("注册成功")}, false},
        {R"({"action":"reg","status":"FAIL","statusdetail":"名字太长"})", false, {QStringLiteral("注册失败名字太长")}, false},
        {R"({"action":"reg"})", false, {QStringLiteral("错误的数据:Value 'status' not found")}, false},
        {"garbage", true, {QStringLiteral("错误的返回数据")}, false},
    };
    for (const auto& item : replies) {
        test.dialogs.clear();
        reg.OnRecvdBuffer2(Delivery{item.bytes, item.unparseable});
        EXPECT_EQ(test.dialogs.messages(), item.messages) << item.bytes.toStdString();
    }
}

}  // namespace
