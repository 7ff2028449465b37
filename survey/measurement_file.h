#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include "survey/measurement.h"

namespace norvik {

// A measurement file: one JSON object in UTF-8 holding every input,
// recorded tracks included, so it reopens and recomputes without the logs it
// was built from. "format" names it and "version" is exactly 1; anything else
// is refused rather than half read. The figures computed when it was saved
// follow under "results" for whoever reads the file without Norvik; they are
// never read back.
//
// Files written before the bank coefficients hold "edge_coefficient" instead
// of "bank_coefficients" and "interpolation": they are read with the Legacy
// edge method and linear interpolation, and computed as they were then, and
// written back so.
inline constexpr int kMeasurementFileVersion = 1;

QByteArray measurementFileText(const Measurement& measurement);
// The inputs alone, without the figures: what tells whether a measurement
// changed since it was saved.
QByteArray measurementInputsText(const Measurement& measurement);
// Throws SurveyError when the text is not a measurement file of a version
// this program reads (or is a damaged one), or a number in it is out of its
// range; the error names the field by its key.
Measurement measurementFromFileText(const QByteArray& text);

// The whole file is replaced at once, so a crash leaves the old one whole.
// Both throw SurveyError with the reason.
void saveMeasurement(const QString& path, const Measurement& measurement);
Measurement loadMeasurement(const QString& path);

// The figures as one JSON object: discharge, virtual_discharge, area, width,
// mean_depth, max_depth, mean_velocity, uncertainty (percent and components,
// ±% at 95 %), method and its coefficients, band, sounding_rows, floats (file,
// passage, valid, reason, start_distance, velocity, travel_time,
// first_fix_time, last_fix_time, outliers), verticals (start_distance, depth,
// velocity) and warnings (code, text), in metres, seconds, m/s, m² and m³/s,
// moments in UTC. Requires a discharge.
nlohmann::ordered_json resultsJson(const Measurement& measurement, const MeasurementResult& result);

// The moment of a track fix (seconds since 1970 in UTC) as ISO 8601 text.
QString utcText(double seconds);

}  // namespace norvik
