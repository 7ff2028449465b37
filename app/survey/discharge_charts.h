#pragma once

#include <QRectF>

#include "survey/measurement.h"

class QChart;
class QPainter;

namespace norvik {

// The profile and velocity charts of a measurement, the same in the 测流
// window and in its report. Filling a chart replaces whatever it showed.

// The depth profile between the water edges, depth downwards.
void fillProfileChart(QChart& chart, const MeasurementResult& result);
// The surface-velocity curve between the outermost floats, each edge strip at
// its velocity (dashed) and the floats' own velocities as points.
void fillVelocityChart(QChart& chart, const MeasurementResult& result);

// Draws a filled chart into `target` (for the report): laid out at `layoutSize`
// in points and scaled to fill the target.
void renderChart(QPainter& painter, const QRectF& target, QChart& chart, const QSizeF& layoutSize);

}  // namespace norvik
