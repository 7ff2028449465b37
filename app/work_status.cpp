#include "app/work_status.h"

namespace norvik {

void WorkStatus::setDevice(const QString& name, const QString& id) {
    deviceName_ = name;
    deviceId_ = id;
}

void WorkStatus::positioningStarted(int periodSeconds, const QDateTime& at) {
    positioning_ = true;
    periodSeconds_ = periodSeconds;
    positioningSince_ = at;
    noFix_ = false;
}

void WorkStatus::positioningStopped() { positioning_ = false; }

void WorkStatus::fixShown(const QDateTime& at) {
    lastFix_ = at;
    noFix_ = false;
}

void WorkStatus::noFixReported(const QString& statusCode, const QDateTime&) {
    noFix_ = true;
    noFixCode_ = statusCode;
}

void WorkStatus::setRecording(bool on, const QString& fileName) {
    recording_ = on;
    recordingFile_ = fileName;
}

void WorkStatus::rejected(const QString& reason) {
    ++rejectedCount_;
    lastRejection_ = reason;
}

QString WorkStatus::linkText(const QString& timeFormat) const {
    switch (link_.state) {
    case LinkStatus::Connected:
        return QStringLiteral("服务器：已连接");
    case LinkStatus::Reconnecting:
        if (link_.downSince.isValid()) {
            return QStringLiteral("服务器：自 %1 起断开，正在重新连接").arg(link_.downSince.toString(timeFormat));
        }
        return QStringLiteral("服务器：正在连接");
    case LinkStatus::Offline:
        break;
    }
    return QStringLiteral("服务器：离线");
}

QString WorkStatus::deviceText() const {
    if (deviceId_.isEmpty()) return QStringLiteral("设备：未选择");
    return QStringLiteral("设备：%1（ID %2）").arg(deviceName_, deviceId_);
}

QString WorkStatus::fixText(const QDateTime& now) const {
    if (noFix_) return QStringLiteral("无定位（状态 %1：%2）").arg(noFixCode_, statusCodeMeaning(noFixCode_));
    if (!lastFix_.isValid()) return QStringLiteral("定位：尚无");
    return QStringLiteral("定位：%1 秒前").arg(qMax<qint64>(0, lastFix_.secsTo(now)));
}

QString WorkStatus::fixToolTip() const {
    if (noFix_) return QStringLiteral("设备报告状态 %1：%2").arg(noFixCode_, statusCodeMeaning(noFixCode_));
    return QStringLiteral("距最近一次有效定位的时间");
}

QString WorkStatus::recordingText() const {
    if (!recording_) return QStringLiteral("记录：关");
    return QStringLiteral("记录：开 %1").arg(recordingFile_);
}

QString WorkStatus::rejectedText() const { return QStringLiteral("异常数据：%1").arg(rejectedCount_); }

QString WorkStatus::warning(const QDateTime& now) const {
    if (!positioning_) return {};
    if (link_.state != LinkStatus::Connected) return QStringLiteral("注意：与服务器的连接已断开");
    const QDateTime since = lastFix_.isValid() && lastFix_ > positioningSince_ ? lastFix_ : positioningSince_;
    const qint64 limit = 3LL * periodSeconds_;
    if (since.isValid() && since.secsTo(now) > limit) {
        return QStringLiteral("注意：已超过 %1 秒未收到定位").arg(limit);
    }
    return {};
}

WorkStatus::Lamp WorkStatus::lamp(const QDateTime& now) const {
    if (!positioning_) return Lamp::Stopped;
    if (link_.state != LinkStatus::Connected) return Lamp::LinkDown;
    if (noFix_ || !warning(now).isEmpty()) return Lamp::NoFix;
    return recording_ ? Lamp::Recording : Lamp::Normal;
}

QString WorkStatus::lampText(Lamp lamp) {
    switch (lamp) {
    case Lamp::Stopped:
        return QStringLiteral("未定位");
    case Lamp::Normal:
        return QStringLiteral("定位正常");
    case Lamp::Recording:
        return QStringLiteral("正在记录…");
    case Lamp::LinkDown:
        return QStringLiteral("链路断开");
    case Lamp::NoFix:
        break;
    }
    return QStringLiteral("无定位");
}

QString WorkStatus::lampToolTip() {
    return QStringLiteral("定位指示灯\n红色：未开启定位\n绿色：正在定位，定位正常（记录时显示“正在记录…”）\n"
                          "琥珀色：正在定位，但与服务器的链路断开，或设备报告无定位、超过三个刷新周期未收到定位");
}

QString WorkStatus::positionText(const QString& latitude, const QString& latitudeLetter, const QString& longitude,
                                 const QString& longitudeLetter) {
    return QStringLiteral("%1°%2 %3°%4").arg(latitude, latitudeLetter.trimmed().toUpper(), longitude,
                                           longitudeLetter.trimmed().toUpper());
}

QString WorkStatus::statusCode(const QString& position) { return position.split(u',').value(5).trimmed(); }

bool WorkStatus::reportsNoFix(const QString& position) {
    const QStringList fields = position.split(u',');
    if (fields.size() < 9) return false;
    auto noCoordinate = [](const QString& field) {
        const QString trimmed = field.trimmed();
        return trimmed.isEmpty() || trimmed.contains(QStringLiteral("0000.0000"));
    };
    return fields[5].trimmed() == u"0" || noCoordinate(fields[1]) || noCoordinate(fields[3]);
}

QString WorkStatus::statusCodeMeaning(const QString& code) {
    const QString trimmed = code.trimmed();
    if (trimmed == u"0") return QStringLiteral("未定位，卫星信号无效");
    if (trimmed == u"1") return QStringLiteral("单点定位");
    if (trimmed == u"2") return QStringLiteral("差分定位");
    if (trimmed == u"3") return QStringLiteral("精密定位");
    if (trimmed == u"4") return QStringLiteral("RTK 固定解");
    if (trimmed == u"5") return QStringLiteral("RTK 浮点解");
    if (trimmed == u"6") return QStringLiteral("航位推算（估计值）");
    if (trimmed == u"7") return QStringLiteral("手动输入的位置");
    if (trimmed == u"8") return QStringLiteral("模拟数据");
    if (trimmed.isEmpty()) return QStringLiteral("设备未给出状态");
    return QStringLiteral("未知状态");
}

}  // namespace norvik
