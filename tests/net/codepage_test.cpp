#include <gtest/gtest.h>

#include "net/codepage.h"

using namespace norvik;

TEST(Codepage, ChineseRoundTripsThroughGbk) {
    const QString text = QStringLiteral("时间,纬度,水深 1.23 m");
    const QByteArray gbk = codepage::toAnsi(text);
    EXPECT_EQ(gbk.left(4), QByteArray("\xCA\xB1\xBC\xE4"));  // 时间 in GBK
    EXPECT_EQ(codepage::fromAnsi(gbk), text);
}

TEST(Codepage, CharactersGbkLacksBecomeQuestionMarks) {
    EXPECT_EQ(codepage::narrow(QStringLiteral("x😀y")), QStringLiteral("x?y"));
    EXPECT_EQ(codepage::narrow(QStringLiteral("한글")), QStringLiteral("??"));
    EXPECT_EQ(codepage::narrow(QStringLiteral("电量 abc")), QStringLiteral("电量 abc"));
}
