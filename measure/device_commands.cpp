#include "measure/device_commands.h"

#include "net/message.h"
#include "platform/text_input.h"

namespace norvik {

QByteArray transCommand(const QString& uiname, const QString& devname, const QString& context, const QString& ext) {
    return MessageBuilder::build(QStringLiteral("trans"), {{"dir", QStringLiteral("u2d")},
                                                           {"uiname", uiname},
                                                           {"devname", devname},
                                                           {"context", context},
                                                           {"ext", ext}});
}

QByteArray heartbeatMessage(const QString& uiname) {
    return MessageBuilder::build(QStringLiteral("hb"), {{"type", QStringLiteral("ui")}, {"uiname", uiname}});
}

RefreshPeriod readRefreshPeriod(const QString& text) {
    const QString trimmed = trimInput(text);
    qsizetype digitsFrom = 0;
    if (!trimmed.isEmpty() && (trimmed[0] == u'+' || trimmed[0] == u'-')) digitsFrom = 1;
    if (digitsFrom == trimmed.size()) return {RefreshPeriod::NotAnInteger, 0};
    for (qsizetype i = digitsFrom; i < trimmed.size(); ++i) {
        if (trimmed[i] < u'0' || trimmed[i] > u'9') return {RefreshPeriod::NotAnInteger, 0};
    }
    bool fits = false;
    const qlonglong value = trimmed.toLongLong(&fits);
    if (!fits || value < 1 || value > 200) return {RefreshPeriod::OutOfRange, 0};
    return {RefreshPeriod::Valid, static_cast<int>(value)};
}

}  // namespace norvik
