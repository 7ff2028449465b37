#include "app/survey/discharge_charts.h"

#include <QAreaSeries>
#include <QChart>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "platform/fonts.h"

namespace norvik {

namespace {

const QColor kWater(70, 130, 200);
const QColor kBed(150, 120, 80);
const QColor kFloat(200, 60, 40);

void reset(QChart& chart, const QString& title) {
    chart.removeAllSeries();
    for (QAbstractAxis* axis : chart.axes()) {
        chart.removeAxis(axis);
        delete axis;
    }
    chart.setTitle(title);
    chart.setTitleFont(windowFont(11));
    chart.legend()->setVisible(false);
    chart.setBackgroundRoundness(0);
    chart.setMargins(QMargins(4, 2, 4, 2));
    chart.setAnimationOptions(QChart::NoAnimation);
}

// 1, 2 or 5 times a power of ten, about a fifth of the span.
double tickStep(double span) {
    const double rough = span / 5;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) return factor * power;
    }
    return 10 * power;
}

// The axis spans the data exactly (the section ends at its water edges),
// with ticks at round values.
QValueAxis* axis(QChart& chart, const QString& title, double low, double high, Qt::Alignment alignment) {
    if (!(high > low)) high = low + 1;
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setTitleFont(windowFont(10));
    axis->setLabelsFont(windowFont(9));
    axis->setRange(low, high);
    const double step = tickStep(high - low);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    axis->setLabelFormat(step >= 1 ? QStringLiteral("%.0f") : step >= 0.1 ? QStringLiteral("%.1f") : QStringLiteral("%.2f"));
    chart.addAxis(axis, alignment);
    return axis;
}

void attach(QChart& chart, QAbstractSeries* series, QValueAxis* x, QValueAxis* y) {
    chart.addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
}

}  // namespace

void fillProfileChart(QChart& chart, const MeasurementResult& result) {
    reset(chart, QStringLiteral("断面图"));
    if (result.profile.size() < 2) return;
    double deepest = 0;
    for (const Vertical& vertical : result.profile) deepest = std::max(deepest, vertical.depth);
    auto* x = axis(chart, QStringLiteral("起点距(米)"), result.profile.front().startDistance,
                   result.profile.back().startDistance, Qt::AlignBottom);
    auto* y = axis(chart, QStringLiteral("水深(米)"), 0, deepest * 1.1, Qt::AlignLeft);
    y->setReverse(true);
    auto* surface = new QLineSeries;
    auto* bed = new QLineSeries;
    for (const Vertical& vertical : result.profile) {
        surface->append(vertical.startDistance, 0);
        bed->append(vertical.startDistance, vertical.depth);
    }
    auto* water = new QAreaSeries(surface, bed);
    // The area series does not own its boundary lines; as its children they
    // go when the chart deletes it on the next redraw.
    surface->setParent(water);
    bed->setParent(water);
    water->setName(QStringLiteral("过水断面"));
    water->setBrush(QColor(kWater.red(), kWater.green(), kWater.blue(), 110));
    water->setPen(QPen(kBed, 1.5));
    attach(chart, water, x, y);
}

void fillVelocityChart(QChart& chart, const MeasurementResult& result) {
    reset(chart, QStringLiteral("水面流速分布"));
    if (result.profile.size() < 2) return;
    double fastest = 0;
    double leftmost = result.profile.front().startDistance, rightmost = result.profile.back().startDistance;
    std::vector<QAbstractSeries*> series;
    if (result.discharge && !result.discharge->curve.empty()) {
        const Discharge& d = *result.discharge;
        // The curve between the outermost floats, drawn finely.
        auto* curve = new QLineSeries;
        curve->setName(QStringLiteral("水面流速曲线"));
        curve->setPen(QPen(kWater, 2));
        const double from = d.curve.first(), to = d.curve.last();
        constexpr int kSamples = 120;
        for (int i = 0; i <= kSamples; ++i) {
            const double s = from + (to - from) * i / kSamples;
            curve->append(s, d.curve.at(s));
            fastest = std::max(fastest, d.curve.at(s));
        }
        series.push_back(curve);
        // Each bank's edge strip at its coefficient times the velocity of the vertical that bounds it.
        for (const auto& strip : d.edges) {
            if (!(strip.to > strip.from)) continue;
            auto* edge = new QLineSeries;
            edge->setName(QStringLiteral("岸边部分"));
            edge->setPen(QPen(kBed, 2, Qt::DashLine));
            edge->append(strip.from, strip.velocity);
            edge->append(strip.to, strip.velocity);
            series.push_back(edge);
        }
    }
    auto* floats = new QScatterSeries;
    floats->setName(QStringLiteral("浮标"));
    floats->setMarkerSize(7);
    floats->setColor(kFloat);
    floats->setBorderColor(kFloat);
    for (const FloatRun& run : result.floats) {
        if (!run.valid) continue;
        floats->append(*run.startDistance, *run.velocity);
        fastest = std::max(fastest, *run.velocity);
        leftmost = std::min(leftmost, *run.startDistance);
        rightmost = std::max(rightmost, *run.startDistance);
    }
    series.push_back(floats);
    auto* x = axis(chart, QStringLiteral("起点距(米)"), leftmost, rightmost, Qt::AlignBottom);
    auto* y = axis(chart, QStringLiteral("流速(米/秒)"), 0, fastest * 1.1, Qt::AlignLeft);
    for (QAbstractSeries* each : series) attach(chart, each, x, y);
}

void renderChart(QPainter& painter, const QRectF& target, QChart& chart, const QSizeF& layoutSize) {
    QGraphicsScene scene;
    scene.addItem(&chart);
    chart.setGeometry(QRectF(QPointF(0, 0), layoutSize));
    scene.setSceneRect(QRectF(QPointF(0, 0), layoutSize));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, target, scene.sceneRect(), Qt::IgnoreAspectRatio);
    painter.restore();
    // The chart stays the caller's.
    scene.removeItem(&chart);
}

}  // namespace norvik
