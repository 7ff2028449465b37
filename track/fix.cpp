#include "track/fix.h"

#include <cmath>

#include "measure/number_text.h"

namespace norvik {

namespace {

// +1 or -1 for the hemisphere letter as the device sent it.
std::optional<double> hemisphereSign(QStringView letter, QChar positive, QChar negative) {
    if (letter.size() != 1) return std::nullopt;
    const QChar upper = letter[0].toUpper();
    if (upper == positive) return 1.0;
    if (upper == negative) return -1.0;
    return std::nullopt;
}

std::optional<double> signedDegrees(std::optional<double> value, QStringView hemisphere, double limit, QChar positive,
                                    QChar negative) {
    if (!value || *value < 0 || *value > limit) return std::nullopt;
    const auto sign = hemisphereSign(hemisphere, positive, negative);
    if (!sign) return std::nullopt;
    // Adding zero turns a southern or western 0 into a plain 0.
    return *sign * *value + 0.0;
}

}  // namespace

std::optional<double> signedLatitude(QStringView text, QStringView hemisphere) {
    return signedDegrees(decimalNumber(text), hemisphere, 90, u'N', u'S');
}

std::optional<double> signedLongitude(QStringView text, QStringView hemisphere) {
    return signedDegrees(decimalNumber(text), hemisphere, 180, u'E', u'W');
}

std::optional<double> targetMetres(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    if (text.endsWith(QStringLiteral(" m"))) text.chop(2);
    return decimalNumber(text);
}

QString hemisphereLetter(QStringView text) {
    static const QString north = QStringLiteral("N"), south = QStringLiteral("S"), east = QStringLiteral("E"),
                         west = QStringLiteral("W");
    if (text.size() == 1) {
        switch (text[0].unicode()) {
            case u'N': return north;
            case u'S': return south;
            case u'E': return east;
            case u'W': return west;
            default: break;
        }
    }
    return text.toString();
}

Fix deviceFix(const QDateTime& fixTime, const QString& latitudeText, const QString& latitudeHemisphere,
              const QString& longitudeText, const QString& longitudeHemisphere) {
    // A text that is no number reads as -1, which no hemisphere takes.
    return deviceFix(fixTime, latitudeText, latitudeHemisphere, longitudeText, longitudeHemisphere,
                     decimalNumber(latitudeText).value_or(-1), decimalNumber(longitudeText).value_or(-1));
}

Fix deviceFix(const QDateTime& fixTime, const QString& latitudeText, const QString& latitudeHemisphere,
              const QString& longitudeText, const QString& longitudeHemisphere, double latitudeValue,
              double longitudeValue) {
    Fix fix;
    fix.source = FixSource::Device;
    if (fixTime.isValid()) fix.utcTime = QDateTime(fixTime.date(), fixTime.time(), Qt::UTC);
    fix.latitudeText = latitudeText;
    fix.latitudeHemisphere = hemisphereLetter(latitudeHemisphere);
    fix.longitudeText = longitudeText;
    fix.longitudeHemisphere = hemisphereLetter(longitudeHemisphere);
    const auto latitude = signedDegrees(latitudeValue, latitudeHemisphere, 90, u'N', u'S');
    const auto longitude = signedDegrees(longitudeValue, longitudeHemisphere, 180, u'E', u'W');
    if (latitude && longitude) {
        fix.positioned = true;
        fix.latitude = *latitude;
        fix.longitude = *longitude;
    }
    return fix;
}

Fix measurementFix(double seconds, double latitude, double longitude, std::optional<double> depth) {
    Fix fix;
    fix.source = FixSource::Measurement;
    fix.utcTime = QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000), Qt::UTC);
    fix.positioned = true;
    fix.latitude = latitude;
    fix.longitude = longitude;
    fix.depth = depth;
    return fix;
}

}  // namespace norvik
