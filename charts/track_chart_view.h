#pragma once

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "charts/track_chart_data.h"

class QChart;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace norvik {

class TrackChartPlot;

// The end of the axis of a track that grows from `low` to `high`: at or past
// `high` by less than a sixteenth of the span, on a step of a power of two,
// so it moves once every thirty-second part of the track's growth at most.
double steppedAxisEnd(double low, double high);

// The most points a line keeps on a plot this many pixels wide: two a pixel,
// rounded up to a step of 256, between 256 and 4,096.
int pointsPerLineFor(double plotWidth);

// Speed, corrected flow and water depth along a track, against time or
// distance, for the live track or a replayed log. It draws what the data
// holds at most once per interval; a hidden view draws nothing until shown.
// Hovering or clicking the plot picks the nearest fix.
class TrackChartView final : public QWidget {
    Q_OBJECT
public:
    enum class Source { Live, Replay };

    // `live` is the live track, drawn as it grows.
    TrackChartView(const Track& live, int refreshMs, QWidget* parent = nullptr);

    // The track of the replayed log, or none; the view keeps it as long as it shows it.
    void setReplay(std::shared_ptr<const Track> track);

    void setSource(Source source);
    Source source() const;
    void setAxis(ChartAxis axis);
    ChartAxis axis() const;

    // The data has changed; the plot follows within the interval.
    void dataChanged();
    // Draws now (also what the interval would draw).
    void refresh();
    int refreshes() const { return refreshes_; }
    // How many points a line keeps at most: about two a pixel of the plot's
    // width, in steps, so that a resize draws the lines again only now and then.
    int pointsPerLine() const { return pointsPerLine_; }

    // Picks the fix nearest to a position along the axis, as the pointer does.
    void pickAt(double x);
    std::optional<size_t> picked() const { return picked_; }
    // Forgets the picked fix: no cursor, no readout.
    void clearPick();
    // The track the source shows, and the replayed one (empty when none).
    const Track& track() const;
    const Track& replay() const;

    QComboBox* ComboChartSource;
    QComboBox* ComboChartAxis;
    QLabel* LabelChartCursor;
    QChart* chart() const { return chart_; }
    QLineSeries* series(ChartQuantity quantity) const;

signals:
    // The fix under the cursor: its index in track().
    void fixPicked(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class TrackChartPlot;
    void pickAtPosition(const QPointF& position);
    void showCursor();

    const Track& live_;
    std::shared_ptr<const Track> replay_;
    int refreshMs_;
    QTimer refreshTimer_;
    quint64 drawnRevision_ = 0;
    std::size_t drawnSize_ = 0;
    const Track* drawnTrack_ = nullptr;
    // The thinned series of the track drawn, kept as it grows, and the
    // revision of each that its line shows.
    std::vector<ChartSeries> kept_;
    static constexpr quint64 kNeverDrawn = ~quint64{0};
    std::array<quint64, 3> drawnPoints_{kNeverDrawn, kNeverDrawn, kNeverDrawn};
    ChartAxis drawnAxis_ = ChartAxis::Time;
    int refreshes_ = 0;
    int pointsPerLine_ = 0;
    bool continuing_ = false;  // the rest of a long track is queued
    static constexpr std::size_t kFixesPerTurn = 20000;
    std::optional<size_t> picked_;
    std::pair<double, double> speedRange_{0, 0};  // asked of the speed axis before its nice numbers

    QChart* chart_;
    TrackChartPlot* plot_;
    QLineSeries* speed_;
    QLineSeries* flow_;
    QLineSeries* depth_;
    QLineSeries* cursor_;
    QDateTimeAxis* timeAxis_;
    QValueAxis* distanceAxis_;
    QValueAxis* speedAxis_;
    QValueAxis* depthAxis_;
};

}  // namespace norvik
