#include "measure/track_metrics.h"

#include <cstdlib>

#include "measure/calendar_time.h"
#include "measure/geo_distance.h"
#include "measure/measure_error.h"
#include "measure/number_text.h"

namespace norvik {

namespace {

QString threeDecimals(double value) { return QString::number(value, 'f', 3); }

}  // namespace

qint32 wholeSecondsBetween(const QDateTime& from, const QDateTime& to) {
    const qint64 milliseconds = std::llabs(calendarMilliseconds(to) - calendarMilliseconds(from));
    return static_cast<qint32>(milliseconds / 1000);
}

void TrackMetrics::startTrack(const QDateTime& T) {
    srcDT_ = T;
    preDT_ = T;
    distance_ = 0;
    times_ = 0;
    interval_ = 0;
}

int TrackMetrics::advance(const QDateTime& T) {
    interval_ = wholeSecondsBetween(preDT_, T);
    preDT_ = T;
    return interval_;
}

void TrackMetrics::measureSegment(const QString& new_wd, const QString& new_jd, const QString& old_wd,
                                  const QString& old_jd, const QDateTime& T, int speed_mode, const QString& aText,
                                  const QString& bText, const QString& cText, SegmentTexts& texts) {
    const auto value = [](const QString& text) { return decimalNumber(text); };
    const auto a = value(new_wd), b = value(new_jd), c = value(old_wd), d = value(old_jd);
    if (!a || !b || !c || !d) {
        // GetDistance's 0 for a text that is no number.
        return measureSegment(0, 0, 0, 0, T, speed_mode, aText, bText, cText, texts);
    }
    measureSegment(*a, *b, *c, *d, T, speed_mode, aText, bText, cText, texts);
}

void TrackMetrics::measureSegment(double new_wd, double new_jd, double old_wd, double old_jd, const QDateTime& T,
                                  int speed_mode, const QString& aText, const QString& bText, const QString& cText,
                                  SegmentTexts& texts) {
    texts = {};
    segment_ = greatCircleMetres(new_wd, new_jd, old_wd, old_jd);

    times_ = wholeSecondsBetween(srcDT_, T);
    texts.elapsed = QString::number(times_);

    distance_ += segment_;
    texts.distance = threeDecimals(distance_);

    if (speed_mode == 1) {
        if (times_ == 0) {
            throw MeasureError(QStringLiteral("Division by zero: no whole second has elapsed since the first fix"));
        }
        speed_ = distance_ / times_;
    } else {
        if (interval_ == 0) {
            throw MeasureError(QStringLiteral("Division by zero: no whole second lies between the last two fixes"));
        }
        speed_ = segment_ / interval_;
    }
    texts.speed = threeDecimals(speed_);

    const auto a = decimalNumber(aText), b = decimalNumber(bText), c = decimalNumber(cText);
    texts.correctedFlow = a && b && c ? threeDecimals(*a * speed_ * speed_ + *b * speed_ + *c) : QString();
}

}  // namespace norvik
