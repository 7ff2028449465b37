#include "charts/track_chart_view.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace norvik {

// The plot: hovering and clicking pick a fix.
class TrackChartPlot final : public QChartView {
public:
    TrackChartPlot(QChart* chart, TrackChartView& owner) : QChartView(chart), owner_(owner) {
        setMouseTracking(true);
        setRenderHint(QPainter::Antialiasing);
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        QChartView::mouseMoveEvent(event);
        owner_.pickAtPosition(event->position());
    }
    void mousePressEvent(QMouseEvent* event) override {
        QChartView::mousePressEvent(event);
        owner_.pickAtPosition(event->position());
    }

private:
    TrackChartView& owner_;
};

namespace {

constexpr ChartQuantity kQuantities[] = {ChartQuantity::Speed, ChartQuantity::CorrectedFlow, ChartQuantity::Depth};

QLineSeries* makeSeries(const QString& name, const QColor& colour) {
    auto* series = new QLineSeries;
    series->setName(name);
    QPen pen(colour);
    pen.setWidthF(1.0);
    series->setPen(pen);
    return series;
}

const Track& noTrack() {
    static const Track empty;
    return empty;
}

}  // namespace

int pointsPerLineFor(double plotWidth) {
    // Stroking and laying out a line costs the window in proportion to its
    // points; more than two a pixel (a run's lowest and highest) show nothing more.
    constexpr int kStep = 256, kFewest = 256, kMost = 4096;
    const int steps = plotWidth > 0 ? static_cast<int>(std::ceil(2 * plotWidth / kStep)) : 0;
    return std::clamp(steps * kStep, kFewest, kMost);
}

double steppedAxisEnd(double low, double high) {
    const double span = high - low;
    if (!(span > 0)) return high;
    const double step = std::exp2(std::ceil(std::log2(span / 32)));
    return low + std::ceil(span / step) * step;
}

namespace {

QString valueText(const std::optional<double>& value, const char* unit) {
    return value ? QStringLiteral("%1 %2").arg(*value, 0, 'f', 2).arg(QString::fromUtf8(unit)) : QStringLiteral("—");
}

}  // namespace

TrackChartView::TrackChartView(const Track& live, int refreshMs, QWidget* parent)
    : QWidget(parent), live_(live), refreshMs_(refreshMs) {
    setObjectName(QStringLiteral("TrackChartView"));
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &TrackChartView::refresh);

    ComboChartSource = new QComboBox;
    ComboChartSource->setObjectName(QStringLiteral("ComboChartSource"));
    ComboChartSource->setAccessibleName(QStringLiteral("曲线数据"));
    ComboChartSource->addItems({QStringLiteral("实时轨迹"), QStringLiteral("回放轨迹")});
    ComboChartAxis = new QComboBox;
    ComboChartAxis->setObjectName(QStringLiteral("ComboChartAxis"));
    ComboChartAxis->setAccessibleName(QStringLiteral("横轴"));
    ComboChartAxis->addItems({QStringLiteral("按时间"), QStringLiteral("按距离")});
    LabelChartCursor = new QLabel;
    LabelChartCursor->setObjectName(QStringLiteral("LabelChartCursor"));
    LabelChartCursor->setTextFormat(Qt::PlainText);
    LabelChartCursor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LabelChartCursor->setText(QStringLiteral("鼠标移到曲线上，地图标出对应位置"));

    chart_ = new QChart;
    chart_->setMargins(QMargins(2, 0, 2, 0));
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    chart_->setBackgroundRoundness(0);
    chart_->legend()->setAlignment(Qt::AlignTop);
    chart_->setAnimationOptions(QChart::NoAnimation);
    speed_ = makeSeries(QStringLiteral("速度 (米/秒)"), QColor(0x1f, 0x77, 0xb4));
    flow_ = makeSeries(QStringLiteral("校正流速 (米/秒)"), QColor(0x2c, 0xa0, 0x2c));
    depth_ = makeSeries(QStringLiteral("水深 (米)"), QColor(0x8c, 0x56, 0x4b));
    cursor_ = makeSeries(QString(), QColor(0x00, 0x97, 0xa7));
    for (QLineSeries* series : {speed_, flow_, depth_, cursor_}) {
        series->setUseOpenGL(false);
        chart_->addSeries(series);
    }
    chart_->legend()->markers(cursor_).first()->setVisible(false);

    timeAxis_ = new QDateTimeAxis;
    timeAxis_->setFormat(QStringLiteral("H:mm:ss"));
    timeAxis_->setTickCount(6);
    // The axis off the chart is the view's; the chart owns only the one it shows.
    distanceAxis_ = new QValueAxis(this);
    // Qt formats the labels as Latin-1: the unit goes in the title.
    distanceAxis_->setLabelFormat(QStringLiteral("%.0f"));
    distanceAxis_->setTitleText(QStringLiteral("距离（米）"));
    distanceAxis_->setTickCount(6);
    speedAxis_ = new QValueAxis;
    speedAxis_->setTitleText(QStringLiteral("米/秒"));
    speedAxis_->setLabelFormat(QStringLiteral("%.2f"));
    depthAxis_ = new QValueAxis;
    depthAxis_->setTitleText(QStringLiteral("水深 米"));
    depthAxis_->setLabelFormat(QStringLiteral("%.1f"));
    depthAxis_->setReverse(true);  // depth downwards, as a river bed reads
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(speedAxis_, Qt::AlignLeft);
    chart_->addAxis(depthAxis_, Qt::AlignRight);
    for (QLineSeries* series : {speed_, flow_, depth_, cursor_}) series->attachAxis(timeAxis_);
    for (QLineSeries* series : {speed_, flow_, cursor_}) series->attachAxis(speedAxis_);
    depth_->attachAxis(depthAxis_);

    plot_ = new TrackChartPlot(chart_, *this);
    plot_->setObjectName(QStringLiteral("TrackChartPlot"));

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(4, 2, 4, 0);
    controls->addWidget(ComboChartSource);
    controls->addWidget(ComboChartAxis);
    controls->addWidget(LabelChartCursor, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(controls);
    layout->addWidget(plot_, 1);

    connect(ComboChartSource, &QComboBox::currentIndexChanged, this, [this] {
        picked_.reset();
        refresh();
    });
    connect(ComboChartAxis, &QComboBox::currentIndexChanged, this, &TrackChartView::refresh);
    connect(chart_, &QChart::plotAreaChanged, this, [this](const QRectF& area) {
        if (pointsPerLineFor(area.width()) != pointsPerLine_) dataChanged();
    });
}

void TrackChartView::setSource(Source source) { ComboChartSource->setCurrentIndex(source == Source::Live ? 0 : 1); }

TrackChartView::Source TrackChartView::source() const {
    return ComboChartSource->currentIndex() == 1 ? Source::Replay : Source::Live;
}

void TrackChartView::setAxis(ChartAxis axis) { ComboChartAxis->setCurrentIndex(axis == ChartAxis::Time ? 0 : 1); }

ChartAxis TrackChartView::axis() const {
    return ComboChartAxis->currentIndex() == 1 ? ChartAxis::Distance : ChartAxis::Time;
}

void TrackChartView::setReplay(std::shared_ptr<const Track> track) {
    replay_ = std::move(track);
    // Another track may come at the same address with the same revision.
    drawnTrack_ = nullptr;
}

const Track& TrackChartView::track() const { return source() == Source::Live ? live_ : replay(); }

const Track& TrackChartView::replay() const { return replay_ ? *replay_ : noTrack(); }

QLineSeries* TrackChartView::series(ChartQuantity quantity) const {
    switch (quantity) {
    case ChartQuantity::Speed:
        return speed_;
    case ChartQuantity::CorrectedFlow:
        return flow_;
    case ChartQuantity::Depth:
        return depth_;
    }
    return nullptr;
}

void TrackChartView::dataChanged() {
    if (!isVisible()) return;  // drawn when shown
    if (refreshMs_ <= 0) return refresh();
    if (!refreshTimer_.isActive()) refreshTimer_.start(refreshMs_);
}

void TrackChartView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void TrackChartView::refresh() {
    refreshTimer_.stop();
    const Track& shown = track();
    const ChartAxis along = axis();
    const int perLine = pointsPerLineFor(chart_->plotArea().width());
    // A track that only grew since it was drawn has had one revision per fix
    // added; anything else (cleared, started again, another track, a plot
    // resized past a step) is drawn from its start.
    const bool grewOnly = &shown == drawnTrack_ && along == drawnAxis_ && refreshes_ > 0 && perLine == pointsPerLine_ &&
                          shown.size() >= drawnSize_ && shown.revision() - drawnRevision_ == shown.size() - drawnSize_;
    if (grewOnly && shown.revision() == drawnRevision_) return;
    ++refreshes_;
    if (along != drawnAxis_) {
        QAbstractAxis* from = along == ChartAxis::Time ? static_cast<QAbstractAxis*>(distanceAxis_) : timeAxis_;
        QAbstractAxis* to = along == ChartAxis::Time ? static_cast<QAbstractAxis*>(timeAxis_) : distanceAxis_;
        for (QLineSeries* series : {speed_, flow_, depth_, cursor_}) series->detachAxis(from);
        chart_->removeAxis(from);
        from->setParent(this);
        chart_->addAxis(to, Qt::AlignBottom);
        for (QLineSeries* series : {speed_, flow_, depth_, cursor_}) series->attachAxis(to);
        drawnAxis_ = along;
    }
    if (!grewOnly) {
        kept_.clear();
        pointsPerLine_ = perLine;
        for (const ChartQuantity quantity : kQuantities) kept_.emplace_back(quantity, along, pointsPerLine_);
        drawnPoints_.fill(kNeverDrawn);  // every line is drawn again, whatever the revisions say
        drawnSize_ = 0;
    }
    // A long track (a replay opened whole) is taken a stretch per turn of the
    // event loop, so the window answers between them.
    const TrackView view = shown.view();
    const std::size_t end = std::min(view.size(), drawnSize_ + kFixesPerTurn);
    for (std::size_t index = drawnSize_; index < end; ++index) {
        for (ChartSeries& kept : kept_) kept.add(view, index);
    }
    drawnTrack_ = &shown;
    drawnRevision_ = shown.revision() - (shown.size() - end);
    drawnSize_ = end;
    if (end < view.size()) {
        if (!continuing_) {
            continuing_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    continuing_ = false;
                    refresh();
                },
                Qt::QueuedConnection);
        }
        // The lines are drawn once the whole track is taken: a stretch drawn
        // would be drawn again at the next turn.
        return;
    }

    double xLow = 0, xHigh = 1, speedHigh = 0.1, speedLow = 0, depthHigh = 1;
    bool anyX = false;
    bool changed = false;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        const ChartSeries& kept = kept_[i];
        if (kept.revision() != drawnPoints_[i]) {
            series(kept.quantity())->replace(kept.points());
            drawnPoints_[i] = kept.revision();
            changed = true;
        }
        if (kept.empty()) continue;
        xLow = anyX ? std::min(xLow, kept.xLow()) : kept.xLow();
        xHigh = anyX ? std::max(xHigh, kept.xHigh()) : kept.xHigh();
        anyX = true;
        if (kept.quantity() == ChartQuantity::Depth) {
            depthHigh = std::max(depthHigh, kept.yHigh());
        } else {
            speedHigh = std::max(speedHigh, kept.yHigh());
            speedLow = std::min(speedLow, kept.yLow());
        }
    }
    if (!changed) return;
    if (xHigh <= xLow) xHigh = xLow + (along == ChartAxis::Time ? 60000 : 10);
    // Every change of a range lays out each line of the chart again, so a
    // range is set only when it changes, and the end of a growing track's
    // axis moves in steps.
    const double shownHigh = steppedAxisEnd(xLow, xHigh);
    if (along == ChartAxis::Time) {
        const auto low = static_cast<qint64>(xLow), high = static_cast<qint64>(shownHigh);
        if (timeAxis_->min().toMSecsSinceEpoch() != low || timeAxis_->max().toMSecsSinceEpoch() != high) {
            timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(low), QDateTime::fromMSecsSinceEpoch(high));
        }
    } else if (distanceAxis_->min() != xLow || distanceAxis_->max() != shownHigh) {
        distanceAxis_->setRange(xLow, shownHigh);
    }
    const std::pair<double, double> speedRange(speedLow, speedHigh * 1.1);
    if (speedRange != speedRange_) {
        speedRange_ = speedRange;
        speedAxis_->setRange(speedRange.first, speedRange.second);
        speedAxis_->applyNiceNumbers();
    }
    if (depthAxis_->min() != 0 || depthAxis_->max() != depthHigh * 1.1) depthAxis_->setRange(0, depthHigh * 1.1);
    showCursor();
}

void TrackChartView::pickAtPosition(const QPointF& position) {
    if (!chart_->plotArea().contains(position)) return;
    pickAt(chart_->mapToValue(position, speed_).x());
}

void TrackChartView::pickAt(double x) {
    const Track& shown = track();
    const std::optional<size_t> index = nearestFix(shown.view(), axis(), x);
    if (!index || index == picked_) return;
    picked_ = index;
    showCursor();
    const Fix& fix = shown[*index];
    LabelChartCursor->setText(QStringLiteral("%1 · %2 米 · 速度 %3 · 校正流速 %4 · 水深 %5")
                                  .arg(fix.utcTime.isValid()
                                           ? fix.utcTime.toUTC().addSecs(480 * 60).toString(QStringLiteral("H:mm:ss"))
                                           : QStringLiteral("—"))
                                  .arg(shown.distance(*index), 0, 'f', 1)
                                  .arg(valueText(fix.speed, "米/秒"), valueText(fix.correctedFlow, "米/秒"),
                                       valueText(fix.depth, "米")));
    emit fixPicked(static_cast<int>(*index));
}

void TrackChartView::clearPick() {
    picked_.reset();
    LabelChartCursor->clear();
    cursor_->clear();
}

void TrackChartView::showCursor() {
    if (!picked_ || *picked_ >= track().size()) {
        cursor_->clear();
        return;
    }
    const std::optional<double> x = chartX(track().view(), *picked_, axis());
    if (!x) {
        cursor_->clear();
        return;
    }
    cursor_->replace({QPointF(*x, speedAxis_->min()), QPointF(*x, speedAxis_->max())});
}

}  // namespace norvik
