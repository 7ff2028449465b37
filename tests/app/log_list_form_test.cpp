// The log list where a position log is chosen: only position logs, by their
// header, with the figures and the label a surveyor tells them apart by; the
// file dialog one click away, showing position logs only.
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/log_list_form.h"
#include "app/main_form.h"
#include "net/codepage.h"
#include "record/log_label.h"
#include "record/marks.h"
#include "record/measurement_log.h"
#include "session.h"

using namespace norvik;
using namespace norvik::testing;

namespace {

// A position log as recording writes it: fixes `step` seconds apart going east along a parallel.
QString writePositionLog(const QString& folder, const QString& name, const QDateTime& start, int rows, int step,
                         const QList<QByteArray>& depths) {
    QByteArray bytes = codepage::toAnsi(kPositionLogHeader) + "\r\n";
    for (int row = 0; row < rows; ++row) {
        bytes += start.addSecs(row * step).toString("yyyy/M/d H:mm:ss").toLatin1() + ",36.650000,N," +
                 QByteArray::number(117.39 + row * 1e-4, 'f', 6) + ",E," + (row == 0 ? "0.000,0" : "8.939,") +
                 (row == 0 ? QByteArray() : QByteArray::number(step)) + ",\xca\xc7," + depths.value(row % depths.size()) +
                 ",0.894,\r\n";
    }
    const QString path = folder + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

class LogList : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test.services.dataFolder() + QStringLiteral("/GPS_Data_LOG");
        QDir().mkpath(folder);
        sounding = writePositionLog(folder, "20240501_18000012.csv", QDateTime(QDate(2024, 5, 1), QTime(18, 0, 0)), 61,
                                    10, {"1.20 m", "3.45 m", "2.00 m"});
        floatRun = writePositionLog(folder, "20240501_19300000.csv", QDateTime(QDate(2024, 5, 1), QTime(19, 30, 0)), 5,
                                    1, {""});
        // Not position logs, whatever their names.
        writeFile(folder + "/20240501_18000012_SF0050.csv", codepage::toAnsi(kEchoLogHeader) + "\r\n2024/5/1 10:00:00,1.00,2.00,3.00\r\n");
        writeFile(folder + "/Marks.csv", "\xEF\xBB\xBF" + kMarksHeader.toUtf8() + "\r\n");
        writeFile(folder + "/notes.csv", "a,b,c\r\n1,2,3\r\n");
        // A position log under a name of its own is one all the same.
        renamed = writePositionLog(folder, "左岸.csv", QDateTime(QDate(2024, 4, 30), QTime(9, 0, 0)), 2, 1, {""});
        ASSERT_TRUE(writeLogLabel(floatRun, QStringLiteral("浮标 3")));
        ASSERT_TRUE(writeLogLabel(sounding, QStringLiteral("测深")));
    }
    QString cell(TLogListForm& list, int row, int column) const { return list.TableLogs->item(row, column)->text(); }

    TestServices test;
    QString folder, sounding, floatRun, renamed;
};

TEST_F(LogList, OnlyPositionLogsWithTheirFiguresAndLabelsNewestFirst) {
    TLogListForm list(test.services, folder, false);
    ASSERT_TRUE(waitUntil([&] { return list.TableLogs->rowCount() > 0; }));
    ASSERT_EQ(list.TableLogs->rowCount(), 3);
    QStringList header;
    for (int column = 0; column < list.TableLogs->columnCount(); ++column) {
        header << list.TableLogs->horizontalHeaderItem(column)->text();
    }
    EXPECT_EQ(header, QStringList({"标签", "开始", "结束", "时长", "长度", "行数", "水深范围", "文件名"}));
    // By name, newest first; the renamed log last.
    EXPECT_EQ(cell(list, 0, 7), "左岸.csv");
    EXPECT_EQ(cell(list, 1, 7), "20240501_19300000.csv");
    EXPECT_EQ(cell(list, 2, 7), "20240501_18000012.csv");
    EXPECT_EQ(QStringList({cell(list, 2, 0), cell(list, 2, 1), cell(list, 2, 2), cell(list, 2, 3), cell(list, 2, 4),
                           cell(list, 2, 5), cell(list, 2, 6)}),
              QStringList({"测深", "2024/5/1 18:00:00", "2024/5/1 18:10:00", "0:10:00", "536 米", "61",
                           "1.20 – 3.45 米"}));
    EXPECT_EQ(cell(list, 1, 0), "浮标 3");
    EXPECT_EQ(cell(list, 1, 3), "0:00:04");
    EXPECT_EQ(cell(list, 1, 6), "—");
    EXPECT_TRUE(cell(list, 0, 0).isEmpty());
    EXPECT_TRUE(list.LabelLogs->text().contains("3 个位置记录"));

    // The one chosen.
    list.TableLogs->selectRow(1);
    list.ButtonOpenLog->click();
    EXPECT_EQ(list.result(), QDialog::Accepted);
    EXPECT_EQ(list.chosen(), QStringList({floatRun}));
}

TEST_F(LogList, SeveralAtOnceAndTheFileDialogOneClickAway) {
    {
        TLogListForm list(test.services, folder, true);
        ASSERT_TRUE(waitUntil([&] { return list.TableLogs->rowCount() == 3; }));
        list.TableLogs->selectAll();
        list.ButtonOpenLog->click();
        EXPECT_EQ(list.chosen(), QStringList({renamed, floatRun, sounding}));
    }
    TLogListForm list(test.services, folder, false);
    const QString elsewhere = QStringLiteral("/elsewhere/20240502_08000000.csv");
    test.dialogs.fileNames.push_back(elsewhere);
    list.ButtonOtherFile->click();
    ASSERT_EQ(test.dialogs.entries.size(), 1u);
    EXPECT_EQ(test.dialogs.entries[0].folder, folder);
    EXPECT_EQ(list.result(), QDialog::Accepted);
    EXPECT_EQ(list.chosen(), QStringList({elsewhere}));
}

// The file dialog's own list: position logs (by header) and folders only.
TEST_F(LogList, TheFileDialogShowsPositionLogsOnly) {
    QDir().mkpath(folder + "/older");
    QFileSystemModel files;
    PositionLogFilter filter;
    filter.setSourceModel(&files);
    bool loaded = false;
    QObject::connect(&files, &QFileSystemModel::directoryLoaded, [&](const QString& path) { loaded |= path == folder; });
    files.setRootPath(folder);
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    const QModelIndex root = filter.mapFromSource(files.index(folder));
    QStringList shown;
    for (int row = 0; row < filter.rowCount(root); ++row) shown << filter.index(row, 0, root).data().toString();
    shown.sort();
    EXPECT_EQ(shown, QStringList({"20240501_18000012.csv", "20240501_19300000.csv", "older", "左岸.csv"}));
}

// A label typed before 开始记录, and changed while recording, lies beside the log and is listed with it.
TEST_F(LogList, TheRecordingsLabelIsKeptBesideItsLog) {
    resetGlobals();
    RecordingMapPage page;
    page.synchronous = true;
    TMainForm form(test.services, nullptr, &page);
    form.startWorking();
    form.ComboBox1->setEditText("1");
    form.Button1->click();
    form.EditRecordLabel->setText(QStringLiteral("浮标 4"));
    test.clock.moment = test.clock.moment.addSecs(1);
    form.ButtonStartRecord->click();
    const QString log = form.measurementLog().positionLogPath();
    EXPECT_EQ(readLogLabel(log), QStringLiteral("浮标 4"));
    form.OnRecvdBuffer3(Delivery{R"({"action":"trans","ext":"gps","context":"123519.00,3639.91962,N,11723.7738,E,1,08,0.9,545.4"})", false});
    // The recording's writer thread makes the file with its first row.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(log); }));
    form.EditRecordLabel->setText(QStringLiteral("浮标 4（重放）"));
    emit form.EditRecordLabel->editingFinished();
    EXPECT_EQ(readLogLabel(log), QStringLiteral("浮标 4（重放）"));
    // Neither the log's name nor its contents carry it.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(QStringLiteral("浮标").toUtf8()));
    form.Button2->click();
    EXPECT_TRUE(form.Memo1->toPlainText().contains(QStringLiteral("结束定位，记录随之结束：") + QFileInfo(log).fileName()));

    TLogListForm list(test.services, folder, false);
    ASSERT_TRUE(waitUntil([&] { return list.TableLogs->rowCount() == 4; }));
    bool listed = false;
    for (int row = 0; row < 4; ++row) {
        listed |= cell(list, row, 7) == QFileInfo(log).fileName() && cell(list, row, 0) == QStringLiteral("浮标 4（重放）");
    }
    EXPECT_TRUE(listed);
    resetGlobals();
}

}  // namespace
