#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include "survey/measurement.h"

namespace norvik {

// A measurement file: one JSON object in UTF-8 holding every input,
// recorded tracks included, so it reopens and recomputes without the logs it
// was built from. "format" names it and "version" is 1; a later version is
// refused rather than half read. The figures computed when it was saved
// follow under "results" for whoever reads the file without Norvik; they are
// never read back.
inline constexpr int kMeasurementFileVersion = 1;

QByteArray measurementFileText(const Measurement& measurement);
// Throws SurveyError when the text is not a measurement file of a version
// this program reads.
Measurement measurementFromFileText(const QByteArray& text);

// The whole file is replaced at once, so a crash leaves the old one whole.
// Both throw SurveyError with the reason.
void saveMeasurement(const QString& path, const Measurement& measurement);
Measurement loadMeasurement(const QString& path);

// The figures as one JSON object: discharge, virtual_discharge, area, width,
// mean_depth, max_depth, mean_velocity, floats (file, valid, reason,
// start_distance, velocity, travel_time) and verticals (start_distance,
// depth, velocity), in metres, seconds, m/s, m² and m³/s. Requires a discharge.
nlohmann::ordered_json resultsJson(const MeasurementResult& result);

}  // namespace norvik
