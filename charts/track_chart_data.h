#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace norvik {

// One fix of a track as the charts draw it.
struct ChartSample {
    QDateTime utcTime;
    double distance = 0;  // metres from the track's start
    std::optional<double> speed;          // metres per second
    std::optional<double> correctedFlow;  // metres per second
    std::optional<double> depth;          // metres, strongest target
    // Where the fix is drawn on the map: the texts the track was drawn from,
    // and for a replayed log the hemisphere letters its rows carry (a live
    // fix is drawn with the signs the page already has).
    QString longitude;
    QString latitude;
    std::optional<std::pair<QString, QString>> hemispheres;  // longitude's, latitude's
};

enum class ChartQuantity { Speed, CorrectedFlow, Depth };
enum class ChartAxis { Time, Distance };

// The samples of one track for the charts, in the order of the track. Kept
// apart from the chart widget so that what is drawn, and which fix the
// cursor stands on, can be checked without a window.
class TrackChartData {
public:
    void clear();
    void append(ChartSample sample);

    bool empty() const { return samples_.empty(); }
    size_t size() const { return samples_.size(); }
    const ChartSample& at(size_t index) const { return samples_[index]; }
    // Grows with every change, so a view redraws only after one.
    quint64 revision() const { return revision_; }

    // The position of a sample along the axis: milliseconds of the fix time
    // as the logs show it (480 minutes ahead of UTC, read as local time, so
    // a date-time axis shows the logs' clock), or metres.
    static std::optional<double> x(const ChartSample& sample, ChartAxis axis);

    // A quantity against the axis, thinned to about `maxPoints` by keeping the
    // lowest and highest value of each run of samples, so a spike survives.
    QList<QPointF> points(ChartQuantity quantity, ChartAxis axis, int maxPoints) const;

    // The sample whose position along the axis is nearest to `x`.
    std::optional<size_t> nearest(ChartAxis axis, double x) const;

private:
    static std::optional<double> value(const ChartSample& sample, ChartQuantity quantity);

    std::vector<ChartSample> samples_;
    std::array<size_t, 3> counts_{};  // samples that have each quantity
    quint64 revision_ = 0;
};

}  // namespace norvik

Q_DECLARE_METATYPE(norvik::ChartSample)
