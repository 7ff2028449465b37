#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/main_form.h"
#include "record/record_writer.h"
#include "app/station/station_tools.h"
#include "measure/device_commands.h"
#include "net/public_unit.h"
#include "platform/services.h"
#include "platform/widgets.h"
#include "record/log_label.h"

namespace norvik {

bool TMainForm::sendCommand(const QString& context, const QString& ext) {
    bool sent;
    {
        std::lock_guard lock(cs);
        sent = sendOnLink(transCommand(strLoginName, chooseDeviceID, context, ext));
    }
    if (!sent) {
        // The window goes on as if the command had gone out; the operator must
        // at least learn that it did not.
        appendMemo(QStringLiteral("%1 服务器未连接，命令 %2 未发送")
                       .arg(services_.longTimeText(services_.clock->now()), context));
    }
    return sent;
}

void TMainForm::restartHeartbeat() {
    hbTimer.stop();
    hbTimer.start();
}

void TMainForm::takeStamp() {
    const QDateTime now = services_.clock->now();
    year = static_cast<quint16>(now.date().year());
    month = static_cast<quint16>(now.date().month());
    day = static_cast<quint16>(now.date().day());
    hour = static_cast<quint16>(now.time().hour());
    min = static_cast<quint16>(now.time().minute());
    sec = static_cast<quint16>(now.time().second());
    msec = static_cast<quint16>(now.time().msec());
    log_.setStrLogFileName(logFileStamp(now));
}

void TMainForm::Button1Click() {
    speed_mode = ComboBox2->currentIndex();
    first_run = true;
    const RefreshPeriod period = readRefreshPeriod(ComboBox1->currentText());
    if (period.check == RefreshPeriod::NotAnInteger) {
        services_.dialogs->message(this, QStringLiteral("错误的位置刷新频率值"));
        return;
    }
    if (period.check == RefreshPeriod::OutOfRange) {
        services_.dialogs->message(this, QStringLiteral("位置刷新频率为1-200秒,请重新选择"));
        return;
    }
    sendCommand(QStringLiteral("startWork"), QString::number(period.seconds));
    gps_data_records = 0;
    takeStamp();
    start_gps_function = true;
    status_.positioningStarted(period.seconds, services_.clock->now());
    Shape1->setBrushColor(QColor(0, 128, 0));
    LabelLamp->setText(WorkStatus::lampText(WorkStatus::Lamp::Normal));
    restartHeartbeat();
    ButtonStartRecord->setEnabled(true);
    Button1->setEnabled(false);
    Button2->setEnabled(true);
}

void TMainForm::Button2Click() {
    if (bEnableRecord) {
        appendMemo(QStringLiteral("%1 结束定位，记录随之结束：%2")
                       .arg(services_.longTimeText(services_.clock->now()), QFileInfo(log_.positionLogPath()).fileName()));
    }
    start_gps_function = false;
    sendCommand(QStringLiteral("stopWork"), QString());
    Shape1->setBrushColor(QColor(255, 0, 0));
    LabelLamp->setText(WorkStatus::lampText(WorkStatus::Lamp::Stopped));
    status_.positioningStopped();
    bEnableRecord = false;
    // The catalogue reads the ended log: its last rows go to disk first (a few at most).
    writer_->flush();
    stationTools_->recordingEnded();
    ButtonStartRecord->setEnabled(false);
    ButtonStopRecord->setEnabled(false);
    restartHeartbeat();
    Button1->setEnabled(true);
    Button2->setEnabled(false);
}

void TMainForm::Button3Click() {
    sendCommand(QStringLiteral("beep"), QString());
    restartHeartbeat();
}

void TMainForm::Label1Click() {
    Label1->setText(QStringLiteral("电量： 信号:"));
    sendCommand(QStringLiteral("power"), QString());
    restartHeartbeat();
}

void TMainForm::ComboBox1Change() {
    // Marked on the field while typing; the boxes come when the period is used (开启定位).
    const RefreshPeriod period = readRefreshPeriod(ComboBox1->currentText());
    const QString problem = period.check == RefreshPeriod::NotAnInteger ? QStringLiteral("错误的位置刷新频率值")
                            : period.check == RefreshPeriod::OutOfRange ? QStringLiteral("位置刷新频率为1-200秒")
                                                                        : QString();
    markField(ComboBox1->lineEdit(), problem, QStringLiteral("位置刷新频率：1 到 200 之间的整数（秒）"));
}

void TMainForm::ComboBox2Change() { speed_mode = ComboBox2->currentIndex(); }

void TMainForm::hbTimerTimer() {
    bool sent;
    {
        std::lock_guard lock(cs);
        sent = sendOnLink(heartbeatMessage(strLoginName));
    }
    restartHeartbeat();
    const QString time = services_.longTimeText(services_.clock->now());
    Label10->setText(sent ? QStringLiteral("%1 发送心跳数据").arg(time)
                          : QStringLiteral("%1 心跳数据未发送：服务器未连接").arg(time));
}

void TMainForm::keepRecordLabel() {
    const FileOutcome kept = writeLogLabel(log_.positionLogPath(), EditRecordLabel->text());
    if (!kept) {
        appendMemo(QStringLiteral("%1 记录标签未保存：%2").arg(services_.longTimeText(services_.clock->now()), kept.error));
    }
}

void TMainForm::ButtonStartRecordClick() {
    takeStamp();
    if (!EditRecordLabel->text().trimmed().isEmpty()) keepRecordLabel();
    bEnableRecord = true;
    stationTools_->recordingStarted(log_.positionLogPath(), log_.echoLogPath());
    ButtonStartRecord->setEnabled(false);
    ButtonStopRecord->setEnabled(true);
    refreshStatus();
}

void TMainForm::ButtonStopRecordClick() {
    bEnableRecord = false;
    // The catalogue reads the ended log: its last rows go to disk first (a few at most).
    writer_->flush();
    stationTools_->recordingEnded();
    ButtonStartRecord->setEnabled(true);
    ButtonStopRecord->setEnabled(false);
    refreshStatus();
}

}  // namespace norvik
