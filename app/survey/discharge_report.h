#pragma once

#include <QRectF>
#include <QString>

#include "survey/measurement.h"

class QPainter;

namespace norvik {

// The map of a measurement, the same in the 测流 window and in its report. It
// fills its rectangle and draws nothing it has no data for.

// The section lines, the sounding crossing and the float tracks in the local
// plane, north up, one metre the same length both ways.
void drawSectionMap(QPainter& painter, const QRectF& area, const Measurement& measurement,
                    const MeasurementResult& result);

// The table of verticals as CSV: a header, then 起点距, depth, surface
// velocity, and the partial area and discharge of the part that begins there.
// UTF-8 with its byte-order mark so spreadsheet programs take it as UTF-8;
// CR LF line ends.
QByteArray verticalsCsv(const MeasurementResult& result);

// A one-page A4 PDF: the measurement's data, the map, the two charts, the
// floats, the verticals and the results. Both return an empty text on
// success, else the reason.
QString writeReportPdf(const QString& path, const Measurement& measurement, const MeasurementResult& result);
QString writeVerticalsCsv(const QString& path, const MeasurementResult& result);

}  // namespace norvik
