// A field day at 1366×768 in the main window: the 测流 form docked beside the
// map, giving up a pick on the map from wherever the focus is, the controls
// that stay in view, and a wheel that changes only what has the focus.
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QWheelEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTableWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "app/survey/discharge_form.h"
#include "map/map_host.h"
#include "map/section_map_view.h"
#include "app/log_list_form.h"
#include "app/replay_bar.h"
#include "app/survey_data_panel.h"
#include "map_test_support.h"
#include "session.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

const QString kFix = QStringLiteral("123519.00,3639.91866,N,11723.7747,E,1,08,0.9,545.4");

class FieldDay : public ::testing::Test {
protected:
    void SetUp() override {
        resetGlobals();
        page.synchronous = true;
        test.services.userSettingsFile = config.filePath("norvik.conf");
    }
    void TearDown() override {
        form.reset();
        resetGlobals();
    }
    void open() {
        form = std::make_unique<TMainForm>(test.services, nullptr, &page);
        form->startWorking();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // After the window has been fitted to this test's screen, whatever its size.
        QCoreApplication::processEvents();
        form->resize(1366, 768);
        ASSERT_TRUE(waitUntil([&] { return form->size() == QSize(1366, 768); }));
    }
    void receive(const QString& ext, const QString& context) {
        const QString text = QStringLiteral(R"({"action":"trans","ext":"%1","context":"%2"})").arg(ext, context);
        form->OnRecvdBuffer3(Delivery{text.toUtf8(), false});
    }
    QRect area(const QWidget* widget) const { return {widget->mapTo(form.get(), QPoint(0, 0)), widget->size()}; }
    // Shown whole: inside every widget that holds it, up to the window.
    bool seen(const QWidget* widget) const {
        if (!widget->isVisible()) return false;
        for (const QWidget* holder = widget->parentWidget(); holder && holder != form.get();
             holder = holder->parentWidget()) {
            if (!area(holder).contains(area(widget))) return false;
        }
        return form->rect().contains(area(widget));
    }
    QDockWidget* dock() const { return form->dischargeDock(); }
    template <typename T>
    T* inForm(const char* name) const {
        return form->dischargeForm()->findChild<T*>(QString::fromLatin1(name));
    }

    QTemporaryDir config;
    TestServices test;
    RecordingMapPage page;
    std::unique_ptr<TMainForm> form;
};

TEST_F(FieldDay, TheMeasurementDocksBesideTheMapWhichKeepsHalfTheWidth) {
    open();
    form->findChild<QPushButton*>(QStringLiteral("ButtonDischarge"))->click();
    ASSERT_NE(dock(), nullptr);
    TDischargeForm* discharge = form->dischargeForm();
    ASSERT_NE(discharge, nullptr);
    EXPECT_EQ(dock()->widget(), discharge);
    EXPECT_FALSE(dock()->isFloating());
    EXPECT_EQ(form->dockWidgetArea(dock()), Qt::RightDockWidgetArea);
    EXPECT_TRUE(discharge->compact());
    // The map, the side panel and the form side by side; the map keeps half the width.
    ASSERT_TRUE(waitUntil([&] { return seen(discharge) && area(form->Panel4).width() * 2 >= form->width(); }))
        << area(form->Panel4).width() << " of " << form->width();
    EXPECT_LE(area(form->Panel4).right(), area(dock()).left());
    EXPECT_GE(dock()->width(), 300);
    for (const char* name : {"EditName", "ButtonPickSection", "ButtonAddFloat"}) {
        EXPECT_LE(inForm<QWidget>(name)->width(), dock()->width()) << name;
    }

    // Closing the panel keeps the measurement and asks nothing.
    inForm<QLineEdit>("EditName")->setText(QStringLiteral("左岸测次"));
    dock()->close();
    EXPECT_TRUE(dock()->isHidden());
    EXPECT_FALSE(discharge->isVisible());
    EXPECT_TRUE(test.dialogs.entries.empty());
    form->findChild<QPushButton*>(QStringLiteral("ButtonDischarge"))->click();
    EXPECT_FALSE(dock()->isHidden());
    EXPECT_EQ(form->dischargeForm(), discharge);
    EXPECT_EQ(inForm<QLineEdit>("EditName")->text(), QStringLiteral("左岸测次"));

    // Floating, the form has room for its two columns.
    dock()->setFloating(true);
    EXPECT_FALSE(discharge->compact());
    dock()->setFloating(false);
    EXPECT_TRUE(discharge->compact());

    // The program does not end with the unsaved measurement without asking, even with the panel closed.
    dock()->close();
    test.dialogs.choices.push_back(2);  // 取消
    EXPECT_FALSE(form->close());
    ASSERT_EQ(test.dialogs.entries.size(), 1u);
    EXPECT_EQ(test.dialogs.entries.back().text, QStringLiteral("测流“左岸测次”有未保存的修改。关闭之前要保存吗？"));
    EXPECT_FALSE(dock()->isHidden()) << "shown with the question";
    test.dialogs.choices.push_back(1);  // 不保存
    EXPECT_TRUE(form->close());
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(discharge->recoveryPath()); }));

    // Where the panel was comes back with the window.
    open();
    ASSERT_NE(dock(), nullptr);
    EXPECT_FALSE(dock()->isHidden());
    ASSERT_NE(form->dischargeForm(), nullptr);
    EXPECT_EQ(dock()->widget(), form->dischargeForm());
}

TEST_F(FieldDay, EscGivesUpAPickWhateverHasTheFocusAndTheStatusBarSaysWhatTheClickDoes) {
    open();
    form->openDischargeForm();
    EXPECT_TRUE(form->StatusPick->isHidden());
    auto* pick = inForm<QPushButton>("ButtonPickSection");
    pick->click();
    EXPECT_FALSE(form->StatusPick->isHidden());
    EXPECT_EQ(form->StatusPick->text(), QStringLiteral("下一次点击地图：点击中断面起点（起点距起算的岸）（Esc 放弃）"));
    form->mapHost()->picks().picked(117.3962, 36.6653);
    EXPECT_TRUE(form->StatusPick->text().contains(QStringLiteral("点击中断面终点（对岸）")));

    // The focus in a text box of the form: Esc is the pick's, not the box's or the form's.
    QLineEdit* name = inForm<QLineEdit>("EditName");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_EQ(page.calls.last(), QStringLiteral("cancel_pick()"));
    EXPECT_EQ(inForm<QLabel>("LabelPick")->text(), QStringLiteral("已取消选取"));
    EXPECT_TRUE(form->StatusPick->isHidden());
    EXPECT_TRUE(form->dischargeForm()->isVisible());
    EXPECT_EQ(inForm<QLineEdit>("EditLat1")->text(), QStringLiteral("36.6653000"));

    // Not picking, Esc in the docked form closes nothing.
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_TRUE(form->dischargeForm()->isVisible());
    for (const auto& entry : test.dialogs.entries) ADD_FAILURE() << entry.text.toStdString();

    // The focus on the side panel: Esc still gives the pick up.
    pick->click();
    form->Edita->setFocus();
    QTest::keyClick(form->Edita, Qt::Key_Escape);
    EXPECT_EQ(inForm<QLabel>("LabelPick")->text(), QStringLiteral("已取消选取"));
    test.dialogs.choices.push_back(1);
}

TEST_F(FieldDay, CommandsAndLampStayInViewAndTheLampSaysWhatItMeans) {
    open();
    auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("Panel1Scroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }))
        << "at 1366×768 the panel scrolls";
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_TRUE(seen(form->Memo1));
    for (QWidget* control : std::initializer_list<QWidget*>{form->Button1, form->Button2, form->ButtonStartRecord,
                                                            form->ButtonStopRecord, form->Shape1, form->LabelLamp}) {
        EXPECT_TRUE(seen(control)) << control->objectName().toStdString();
    }
    EXPECT_EQ(form->LabelLamp->text(), QStringLiteral("未定位"));
    for (QWidget* lamp : std::initializer_list<QWidget*>{form->Shape1, form->LabelLamp}) {
        EXPECT_TRUE(lamp->toolTip().contains(QStringLiteral("琥珀色"))) << lamp->objectName().toStdString();
    }

    form->Button1->click();
    EXPECT_EQ(form->LabelLamp->text(), QStringLiteral("定位正常"));
    form->refreshStatus();  // no server in this test
    EXPECT_EQ(form->LabelLamp->text(), QStringLiteral("链路断开"));
    EXPECT_EQ(form->Shape1->brushColor(), QColor(255, 176, 0));
    form->Button2->click();
    EXPECT_EQ(form->LabelLamp->text(), QStringLiteral("未定位"));
    EXPECT_EQ(form->Shape1->brushColor(), QColor(255, 0, 0));

    // The position in the status bar as a surveyor reads it; the panel's label as before.
    form->Button1->click();
    receive("gps", kFix);
    EXPECT_TRUE(waitUntil([&] { return form->StatusPosition->text() == QStringLiteral("36.665311°N 117.396245°E"); }))
        << form->StatusPosition->text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return form->LabelGPS->text() == QStringLiteral("当前:117.396245,E,36.665311,N"); }));
    form->Button2->click();
}

TEST_F(FieldDay, AWheelOverABoxWithoutTheFocusScrollsThePanelAndChangesNothing) {
    open();
    auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("Panel1Scroll"));
    ASSERT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
    const auto wheel = [&](QWidget* widget) {
        const QPointF at = QRectF(widget->rect()).center();
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    };
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Edita->setFocus();
    for (QComboBox* box : {form->ComboBox1, form->ComboBox2}) {
        SCOPED_TRACE(box->objectName().toStdString());
        scroll->verticalScrollBar()->setValue(0);
        const QString before = box->currentText();
        wheel(box);
        EXPECT_EQ(box->currentText(), before);
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the panel scrolled instead";
        EXPECT_FALSE(box->hasFocus());
    }
    // With the focus, the wheel is the box's.
    form->ComboBox2->setCurrentIndex(0);
    form->ComboBox2->setFocus();
    ASSERT_TRUE(form->ComboBox2->hasFocus());
    const int index = form->ComboBox2->currentIndex();
    wheel(form->ComboBox2);
    EXPECT_NE(form->ComboBox2->currentIndex(), index);
}

// The day on the real map page at 1366×768: the 测流 panel beside the map,
// a sounding crossing recorded under a label, crowded marks whose labels do
// not cover each other, a replay the map follows, and the log list. Set
// NORVIK_SCREENSHOT_DIR to keep the pictures (field-*.png).
TEST_F(FieldDay, OnTheMapPage) {
    ASSERT_TRUE(copyMapPages(test.folder.path()));
    form = std::make_unique<TMainForm>(test.services);
    form->startWorking();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QCoreApplication::processEvents();
    form->resize(1366, 768);
    QWebEnginePage& web = *form->mapHost()->WebBrowser1()->page();
    ASSERT_TRUE(waitUntil([&] { return evaluate(web, "typeof window.norvikMarks").toString() == "object"; }, 30000));
    callAndWait(form->mapPage(), "set_base_layer", {"none", "road"});
    const auto keep = [&](QWidget* widget, const QString& name) {
        QTest::qWait(400);
        const QString folder = qEnvironmentVariable("NORVIK_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        widget->grab().save(folder + "/field-" + name + ".png");
    };
    const auto marks = [&] {
        return QJsonDocument::fromJson(evaluate(web, "JSON.stringify(window.norvikMarks.snapshot())").toString().toUtf8())
            .array();
    };
    const auto labelsShown = [&] {
        int shown = 0;
        // A label under the pointer shows whatever the crowd (the pointer of a virtual screen may rest on one).
        for (const QJsonValue& mark : marks()) {
            shown += mark.toObject()["labelShown"].toBool() && !mark.toObject()["hovered"].toBool() ? 1 : 0;
        }
        return shown;
    };

    form->openDischargeForm();
    inForm<QLineEdit>("EditName")->setText(QStringLiteral("泺口 第 3 次"));
    inForm<QLineEdit>("EditSite")->setText(QStringLiteral("泺口站"));
    form->ComboBox1->setEditText("1");
    form->Button1->click();
    form->EditRecordLabel->setText(QStringLiteral("测深"));
    form->ButtonStartRecord->click();
    // A crossing: a fix a second, 2 m apart, marks every few metres near the bank.
    SurveyDataPanel* panel = form->surveyDataPanel();
    panel->EditStation->setText("S1");
    for (int second = 0; second < 120; ++second) {
        const double minutes = 23.7747 + second * 0.0012;
        const QString time = QTime(12, 35, 0).addSecs(second).toString("HHmmss");
        receive("gps", QStringLiteral("%1.00,3639.91866,N,117%2,E,1,08,0.9,545.4").arg(time).arg(minutes, 0, 'f', 4));
        if (second % 3 == 0 && second < 15) panel->ButtonMark->click();
    }
    ASSERT_EQ(panel->ListMarks->count(), 5);
    ASSERT_TRUE(waitUntil([&] { return marks().size() == 5; }));
    evaluate(web, "window.norvikLeafletMap.setZoom(13, {animate: false}); true");
    // Crowded: a label stands for several; close enough, each has its own.
    EXPECT_TRUE(waitUntil([&] { return labelsShown() >= 1 && labelsShown() <= 2; })) << labelsShown();
    keep(form.get(), "main-dock");
    evaluate(web, "window.norvikLeafletMap.setView(window.norvikLeafletMap.getCenter(), 20, {animate: false}); true");
    evaluate(web, "window.norvikLeafletMap.panTo([36.665311, 117.396300], {animate: false}); true");
    EXPECT_TRUE(waitUntil([&] {
        int hovered = 0;
        for (const QJsonValue& mark : marks()) hovered += mark.toObject()["hovered"].toBool() ? 1 : 0;
        return labelsShown() + hovered == 5;
    })) << labelsShown();
    keep(form.get(), "marks-zoomed");

    auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("Panel1Scroll"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_TRUE(seen(form->Button2) && seen(form->ButtonStopRecord) && seen(form->LabelLamp));
    keep(form.get(), "panel-scrolled");

    // The recorded crossing replayed while the map follows the live device: the map shows the replay.
    form->ButtonStopRecord->click();
    const QString log = form->measurementLog().positionLogPath();
    evaluate(web, "window.norvikLeafletMap.setZoom(17, {animate: false}); true");
    callAndWait(form->mapPage(), "set_follow", {"1"});
    test.dialogs.fileNames.push_back(log);
    form->Button11->click();
    ASSERT_TRUE(waitUntil([&] { return form->replay() && form->replay()->drawn() > 10; }, 20000));
    EXPECT_FALSE(trackSnapshot(web)["follow"].toBool());
    keep(form.get(), "replay");
    form->replay()->stop();

    TLogListForm list(test.services, form->measurementLog().folderPath(), true, form.get());
    list.show();
    ASSERT_TRUE(waitUntil([&] { return list.TableLogs->rowCount() == 1; }));
    EXPECT_EQ(list.TableLogs->item(0, 0)->text(), QStringLiteral("测深"));
    keep(&list, "log-list");
    list.close();

    form->Button2->click();
    test.dialogs.choices.push_back(1);
}

}  // namespace
