#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringBuilder>

#include <algorithm>

#include "app/main_form.h"
#include "charts/track_chart_view.h"
#include "map/live_track.h"
#include "map/map_host.h"
#include "measure/echo_targets.h"
#include "measure/gps_decode.h"
#include "measure/number_text.h"
#include "net/codepage.h"
#include "net/message.h"
#include "platform/services.h"
#include "platform/single_box.h"
#include "platform/text_error.h"
#include "record/capture.h"
#include "record/record_writer.h"

namespace norvik {

namespace {

std::optional<double> shownNumber(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    return decimalNumber(text);
}

// A row that could not be written ends the message's handling like any other
// fault, with the system's reason.
void check(const FileOutcome& outcome) {
    if (!outcome) throw TextError(outcome.error);
}

}  // namespace

void TMainForm::showDataError(const QString& text) { dataErrorBox_->show(QStringLiteral("错误的数据 : ") + text); }

void TMainForm::OnRecvdBuffer3(const Delivery& delivery) {
    if (delivery.unparseable) return status_.rejected(QStringLiteral("收到的字节不是 JSON 消息"));
    // Through the 8-bit code page and back, as the log files and labels
    // expect; ASCII, nearly every message, comes back as it went.
    const bool ascii = std::all_of(delivery.bytes.begin(), delivery.bytes.end(),
                                   [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
    const auto text = [&] {
        return ascii ? QString::fromLatin1(delivery.bytes) : codepage::narrow(QString::fromUtf8(delivery.bytes));
    };
    const auto message = ascii ? Message::parse(delivery.bytes) : Message::parse(text());
    if (!message) return status_.rejected(QStringLiteral("无法解析的消息：") + text().left(80));
    try {
        message->requireObject();
        const QString action = message->text("action");
        if (action == u"adddev") {
            return;
        } else if (action == u"hb") {
            Label10->setText(QStringLiteral("%1 收到服务器心跳数据").arg(services_.longTimeText(services_.clock->now())));
        } else if (action == u"info") {
            const QString context = message->text("context");
            appendMemo(QStringLiteral("%1 %2").arg(services_.longTimeText(services_.clock->now()), context));
        } else if (action == u"trans") {
            transReceived(*message);
        } else if (action == u"transReplay") {
            services_.dialogs->message(this, QStringLiteral("transReply"));
        }
    } catch (const TextError& error) {
        status_.rejected(error.text());
        showDataError(error.text());
    } catch (const std::exception& error) {
        status_.rejected(QString::fromUtf8(error.what()));
        showDataError(QString::fromUtf8(error.what()));
    }
}

void TMainForm::transReceived(const Message& message) {
    const QString ext = message.optionalText("ext").value_or(QString());
    if (ext.isEmpty()) {
        if (message.text("status") != u"OK") {
            services_.dialogs->message(this, QStringLiteral("发送失败 : ") + message.text("statusdetail"));
        }
        return;
    }
    strContext = message.text("context");
    if (ext == u"power") {
        powerBranch();
    } else if (ext == u"gps") {
        positionBranch();
    } else if (ext == u"water") {
        if (start_gps_function) echoReading();
    }
}

void TMainForm::powerBranch() {
    const QStringList parts = strContext.split(u'@');
    if (parts.size() >= 2) Label1->setText(QStringLiteral("电量:%1V,信号:%2").arg(parts[0], parts[1]));
}

void TMainForm::positionBranch() {
    if (!start_gps_function) return;
    const QString position = strContext;
    panel_.setText(Label12, position, true);

    // The clock is read once for the message: dating, status and capture line.
    const QDateTime now = services_.clock->now();
    QDateTime currentDT;
    QString jd, wd, jd_dir, wd_dir, status;
    double longitude = 0, latitude = 0;
    bool decoded = false;
    try {
        decoded = decode_gps_info(position, now, currentDT, jd, wd, jd_dir, wd_dir, status, longitude, latitude);
    } catch (...) {
        panel_.setText(LabelInfo, status);
        throw;
    }
    panel_.setText(LabelInfo, status);
    if (!decoded) {
        if (WorkStatus::reportsNoFix(position)) {
            status_.noFixReported(WorkStatus::statusCode(position), now);
        } else {
            status_.rejected(QStringLiteral("无法解码的位置数据：") + position.left(80));
        }
        return;
    }
    status_.fixShown(now);

    panel_.setText(LabelGPS, QStringLiteral("当前:") % jd % u',' % jd_dir % u',' % wd % u',' % wd_dir);
    panel_.setText(StatusPosition, WorkStatus::positionText(wd, wd_dir, jd, jd_dir));
    ++gps_data_records;
    panel_.setText(Label11, QStringLiteral("收到GPS数据：") % QString::number(gps_data_records));

    qint32 sec_interval = 0;
    double rowDistance = 0;  // no segment ends at a track's first fix
    Fix fix = deviceFix(currentDT, wd, wd_dir, jd, jd_dir, latitude, longitude);
    fix.interval = 0;
    liveTrack_->setHemisphere(jd_dir, wd_dir);
    const bool first = first_run || track_.empty();
    if (first) {
        liveTrack_->handOverStartPoint(jd, wd);
        first_run = false;
        metrics_.startTrack(currentDT);
    } else {
        liveTrack_->setNewPosition(jd, wd);
        sec_interval = metrics_.advance(currentDT);
        if (sec_interval == 0) return;
        liveTrack_->queueSegment();
        SegmentTexts shown;
        auto show = [&] {
            if (shown.elapsed) panel_.setText(Edit2, *shown.elapsed);
            if (shown.distance) panel_.setText(Edit1, *shown.distance);
            if (shown.speed) panel_.setText(Edit3, *shown.speed);
            if (shown.correctedFlow) panel_.setText(EditJZLS, *shown.correctedFlow);
        };
        // Measured from the previous accepted fix, never from what the map
        // has drawn: a slow or failing page must not count a stretch twice.
        fix.interval = sec_interval;
        try {
            metrics_.measureSegment(latitude, longitude, previousLatitude_, previousLongitude_, currentDT, speed_mode,
                                    Edita->text(), Editb->text(), Editc->text(), shown);
        } catch (...) {
            show();
            // The map has the segment queued: the track keeps the fix, without the figures that failed.
            fix.distance = metrics_.temp_distance();
            track_.append(std::move(fix));
            previousLatitude_ = latitude;
            previousLongitude_ = longitude;
            throw;
        }
        show();
        rowDistance = metrics_.temp_distance();
        fix.distance = rowDistance;
    }

    // What the panel shows for this fix, painted yet or not.
    fix.depthText = panel_.text(LabelZQ);
    fix.depth = targetMetres(fix.depthText);
    if (!first) fix.speed = shownNumber(panel_.text(Edit3));
    fix.correctedFlow = shownNumber(panel_.text(EditJZLS));
    if (first) {
        track_.start(std::move(fix));
    } else {
        track_.append(std::move(fix));
    }
    previousLatitude_ = latitude;
    previousLongitude_ = longitude;
    charts_->dataChanged();

    // The rows and the capture line take the latest values, painted yet or not.
    strContext = captureLine(services_, now, jd_dir, jd, wd_dir, wd, panel_.text(LabelZQ));
    if (bEnableRecord) {
        check(log_.log_to_file(currentDT, jd, wd, jd_dir, wd_dir, rowDistance, sec_interval, true,
                               panel_.text(LabelZQ), panel_.text(Edit3), panel_.text(EditJZLS)));
    }
}

void TMainForm::echoReading() {
    // A short reading empties the targets it does not hold, so no later
    // position row carries a depth from an earlier reading.
    const EchoTargets targets = decodeEchoTargets(strContext);
    panel_.setText(LabelZJ, targets.nearestText);
    panel_.setText(LabelZQ, targets.strongestText);
    panel_.setText(LabelZY, targets.farthestText);
    if (bEnableRecord && !targets.empty()) {
        check(log_.log_to_file2(services_.clock->now(), targets.nearest, targets.strongest, targets.farthest));
    }
}

void TMainForm::Button12Click() {
    const QString captured = strContext;
    // After the rows handed over before it; the box tells when it is on disk.
    writer_->write([file = captureFilePath(services_), captured] { return appendCapture(file, captured); },
                   [this, captured](const FileOutcome& outcome) {
                       if (!outcome) {
                           services_.dialogs->error(this, outcome.error);
                           return;
                       }
                       services_.dialogs->message(this, QStringLiteral("保存成功,内容是：") + captured);
                   });
}


}  // namespace norvik
