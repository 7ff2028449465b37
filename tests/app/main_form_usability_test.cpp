/*
 * Drives the main window and its dialogs through their widgets to check that they fit small
 * screens, keep the operator's values and mark bad input where it is typed. A test starts with
 * reset globals and an empty temporary folder for the settings file. The windows, dialogs and
 * login sessions of one test share a single services object, so a second window built over it
 * plays the part of a restart and reads what the first one stored. Message boxes are not answered
 * by hand but looked up in the list the test services keep.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "account/choose_form.h"
#include "app/main_form.h"
#include "app/survey_data_panel.h"
#include "platform/screen_fit.h"
#include "platform/settings_form.h"
#include "session.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

// A main window that is not shown (no login), with the user's settings in a
// temporary configuration folder.
class Usability : public ::testing::Test {
protected:
    void SetUp() override {
        resetGlobals();
        test.services.userSettingsFile = config.filePath("norvik.conf");
    }
    void TearDown() override { resetGlobals(); }
    // The window gets the address of the fixture's page, which outlives it, since windows are
    // locals of the test body.
    std::unique_ptr<TMainForm> makeForm() { return std::make_unique<TMainForm>(test.services, nullptr, &page); }

    QTemporaryDir config;
    TestServices test;
    RecordingMapPage page;
};

TEST_F(Usability, TheWindowFitsTheScreenAndThePanelScrollsInsteadOfForcingTheHeight) {
    auto form = makeForm();
    const QRect available = QApplication::primaryScreen()->availableGeometry();
    // expandedTo takes the larger value in each direction, so the two sides are equal only if the
    // designed size fits. A room of 1270x680 against a design of 1280x600 would become 1280x680
    // and differ, and the exact size is then not demanded.
    if (available.size().shrunkBy(typicalWindowFrame()).expandedTo(TMainForm::kClientSize) ==
        available.size().shrunkBy(typicalWindowFrame())) {
        EXPECT_EQ(form->size(), TMainForm::kClientSize);
    }
    EXPECT_TRUE(available.contains(form->geometry().marginsAdded(typicalWindowFrame())));

    // Nothing but the header, a little map and the status bar sets the least height.
    EXPECT_LE(form->minimumSizeHint().height(), 400);
    auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("Panel1Scroll"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->widget(), form->Panel1);
    EXPECT_EQ(form->Panel1->maximumWidth(), 302);

}

// The marks below the map ask for more height than they may take; what they
// cannot use goes to the map (and the charts), never to an empty strip.
TEST_F(Usability, TheMapTakesTheHeightTheMarksCannotUse) {
    auto form = makeForm();
    form->startWorking();
    form->show();
    auto* splitter = form->findChild<QSplitter*>(QStringLiteral("MapSplitter"));
    auto* marks = form->findChild<SurveyDataPanel*>();
    ASSERT_TRUE(splitter && marks);
    // The third turn hides the charts again, to see that the height they gave back is shared out
    // anew.
    for (const bool charts : {false, true, false}) {
        SCOPED_TRACE(charts ? "charts shown" : "no charts");
        form->ButtonCharts->setChecked(charts);
        // QRect::bottom() is the last row inside the rectangle, so in a splitter 600 high a panel
        // that reaches the end has its bottom at 599. The layout settles through events, hence the
        // wait.
        EXPECT_TRUE(waitUntil([&] { return marks->geometry().bottom() == splitter->height() - 1; }, 2000))
            << marks->geometry().bottom() << " of " << splitter->height();
    }
}

TEST_F(Usability, EveryDialogFitsALaptopAndAScaledFullHdScreen) {
    // 1366x768 at 100 % and 1920x1080 at 150 % (1280x720 device-independent).
    const QSize smallest(1280, 720);
    const QSize room = smallest.shrunkBy(typicalWindowFrame());
    auto form = makeForm();
    TLoginForm login(test.services, form.get());
    TRegForm registration(test.services, &login);
    TChooseForm chooser(test.services, form.get());
    TSettingsForm settings(test.services.settings, test.services.settings, form.get());
    for (QWidget* dialog : std::initializer_list<QWidget*>{&login, &registration, &chooser, &settings}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        // A dialog not yet shown can still have a size below its minimum hint, so the larger of
        // the two is measured.
        const QSize size = dialog->size().expandedTo(dialog->minimumSizeHint());
        EXPECT_LE(size.width(), room.width());
        EXPECT_LE(size.height(), room.height());
    }
}

TEST_F(Usability, TheOperatorsValuesSurviveARestart) {
    {
        auto form = makeForm();
        EXPECT_TRUE(form->Edita->text().isEmpty());
        form->Edita->setText(QStringLiteral("0.5"));
        form->Editb->setText(QStringLiteral("-1.25"));
        form->Editc->setText(QStringLiteral("2"));
        form->ComboBox1->setEditText(QStringLiteral("5"));
        // The restart below expects 5, so the last valid period is what is stored, not the last
        // text in the box.
        form->ComboBox1->setEditText(QStringLiteral("abc"));  // never kept
        form->ComboBox2->setCurrentIndex(0);
        form->setGeometry(30, 40, 700, 500);
        EXPECT_TRUE(form->close());
    }
    auto again = makeForm();
    EXPECT_EQ(again->Edita->text(), "0.5");
    EXPECT_EQ(again->Editb->text(), "-1.25");
    EXPECT_EQ(again->Editc->text(), "2");
    EXPECT_EQ(again->ComboBox1->currentText(), "5");
    EXPECT_EQ(again->ComboBox2->currentIndex(), 0);
    EXPECT_EQ(again->geometry(), QRect(30, 40, 700, 500));

    // Only the key names are looked at here, in either case, so a key such as "Password" would be
    // caught too.
    QSettings stored(test.services.userSettingsFile, QSettings::IniFormat);
    for (const QString& key : stored.allKeys()) EXPECT_FALSE(key.contains(QStringLiteral("pass"), Qt::CaseInsensitive));
}

TEST_F(Usability, UserNameAndMapChoiceAreRememberedButNeverThePassword) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    {
        LoginSession session(test, relay.port());
        EXPECT_TRUE(session.dialog->EditName->text().isEmpty());
        ASSERT_TRUE(session.logIn());
        TChooseForm chooser(test.services, nullptr);
        chooser.show();
        ASSERT_TRUE(waitUntil([&] { return chooser.cbbDeviceList->count() > 0; }));
        EXPECT_EQ(chooser.ComboBox1->currentIndex(), 0);
        chooser.ComboBox1->setCurrentIndex(1);
        chooser.Button1->click();
    }
    LoginSession session(test, relay.port());
    EXPECT_EQ(session.dialog->EditName->text(), "demo");
    EXPECT_TRUE(session.dialog->EditPasswd->text().isEmpty());
    // With the name filled in from the settings, the password is the first thing left to type.
    EXPECT_EQ(session.dialog->focusWidget(), session.dialog->EditPasswd);
    TChooseForm chooser(test.services, nullptr);
    EXPECT_EQ(chooser.ComboBox1->currentIndex(), 1);

    QFile file(test.services.userSettingsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Shows that the login was really written, without which the absence checked next would prove
    // nothing.
    EXPECT_TRUE(stored.contains("demo"));
    EXPECT_FALSE(stored.contains("FE01CE2A7FBAC8FAFAED7C982A04E229"));
}

TEST_F(Usability, ThePeriodIsMarkedWhileTypingAndTheBoxComesOnUse) {
    auto form = makeForm();
    QLineEdit* field = form->ComboBox1->lineEdit();
    // 1 and 200 are the accepted ends, 0 and 201 their nearest neighbours outside. "007" passes
    // because it is read as the number 7.
    const struct {
        QString text;
        bool marked;
    } cases[] = {{"", true}, {"abc", true}, {"0", true}, {"201", true}, {"-5", true}, {"1", false}, {"200", false}, {"007", false}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        form->ComboBox1->setEditText(item.text);
        EXPECT_EQ(field->property("invalid").toBool(), item.marked);
        EXPECT_TRUE(field->toolTip().contains(QStringLiteral("1 到 200")));
    }
    EXPECT_TRUE(test.dialogs.entries.empty());  // no box while typing

    form->ComboBox1->setEditText(QString());
    form->Button1->click();
    // The whole list is compared, so the click must bring exactly one box.
    EXPECT_EQ(test.dialogs.messages(), QStringList{QStringLiteral("错误的位置刷新频率值")});
    form->ComboBox1->setEditText(QStringLiteral("300"));
    form->Button1->click();
    EXPECT_EQ(test.dialogs.messages().last(), QStringLiteral("位置刷新频率为1-200秒,请重新选择"));
    EXPECT_FALSE(form->start_gps_function);
}

TEST_F(Usability, CoefficientsAreMarkedAndTheCorrectedFlowExplainsItself) {
    auto form = makeForm();
    EXPECT_TRUE(form->EditJZLS->toolTip().contains(QStringLiteral("a·v² + b·v + c")));
    // Its unit stands right of it in its row, as for the other figures.
    const QLabel* unit = nullptr;
    // A layout without the field answers -1 and is passed over. If the next item is missing or is
    // no label, unit stays null and the assertion below stops the test.
    for (QLayout* row : form->Panel1->layout()->findChildren<QLayout*>()) {
        const int at = row->indexOf(form->EditJZLS);
        if (at >= 0 && row->itemAt(at + 1)) unit = qobject_cast<const QLabel*>(row->itemAt(at + 1)->widget());
    }
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->text(), QStringLiteral("(米/秒)"));

    const struct {
        QString text;
        bool marked;
    } cases[] = {{"", false}, {"0.5", false}, {" -2 ", false}, {"abc", true}, {"1,5", true}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        form->Editb->setText(item.text);
        EXPECT_EQ(form->Editb->property("invalid").toBool(), item.marked);
    }
    EXPECT_TRUE(test.dialogs.entries.empty());
}

}  // namespace
