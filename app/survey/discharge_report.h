#pragma once

#include <QRectF>
#include <QString>

#include "survey/measurement.h"

class QPainter;

namespace norvik {

// Texts the 测流 window and its report show alike.
// The edge method and its coefficients, and the interpolation.
QString methodText(const DischargeOptions& options);
// "± 6.4%（95%）", or nothing without an uncertainty.
QString uncertaintyText(const std::optional<Uncertainty>& uncertainty);
QString uncertaintyComponentsText(const Uncertainty& uncertainty);
// A track moment as the logs show it (Beijing time): "12:35:20".
QString clockText(double seconds);
// The part of its log a run used: "12:35:20–12:37:02".
QString usedPartText(const FloatRun& run);
// What became of the sounding's rows.
QString rowsText(const SoundingRows& rows);
// "[code] text".
QString warningText(const MeasurementWarning& warning);

// The map of a measurement, the same in the 测流 window and in its report. It
// fills its rectangle and draws nothing it has no data for.

// The section lines, the sounding crossing and the part of each float log
// its run used (a log without a passage whole, dotted) in the local plane,
// north up, one metre the same length both ways.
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
