#include "measure/echo_targets.h"

#include <QByteArray>

#include "measure/measure_error.h"

namespace norvik {

namespace {

constexpr double kMetresPerUnit = 0.01;

int hexDigit(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    return -1;
}

QByteArray decodePairs(const QString& context) {
    QByteArray block;
    block.reserve(context.size() / 2);
    for (qsizetype i = 0; i + 1 < context.size(); i += 2) {
        const int high = hexDigit(context[i]);
        const int low = hexDigit(context[i + 1]);
        if (high < 0 || low < 0) {
            throw MeasureError(QStringLiteral("'%1' (byte %2 of the echo reading) is not a hexadecimal number")
                                   .arg(context.mid(i, 2), QString::number(i / 2)));
        }
        block.append(static_cast<char>(high * 16 + low));
    }
    return block;
}

double rangeAt(const QByteArray& block, qsizetype index) {
    const auto high = static_cast<unsigned char>(block[index]);
    const auto low = static_cast<unsigned char>(block[index + 1]);
    return (high * 256 + low) * kMetresPerUnit;
}

QString rangeText(double metres) { return QString::number(metres, 'f', 2) + QStringLiteral(" m"); }

}  // namespace

EchoTargets decodeEchoTargets(const QString& context) {
    const QByteArray block = decodePairs(context);
    EchoTargets targets;
    const auto read = [&](qsizetype index, std::optional<double>& range, QString& text) {
        if (block.size() < index + 2) return;
        range = rangeAt(block, index);
        text = rangeText(*range);
    };
    read(1, targets.nearest, targets.nearestText);
    read(5, targets.strongest, targets.strongestText);
    read(9, targets.farthest, targets.farthestText);
    return targets;
}

}  // namespace norvik
