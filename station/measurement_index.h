#pragma once

// A discharge measurement file as the catalogue keeps it: its figures
// computed by survey/'s computation, the same for the window and the
// command line.

#include <QDateTime>
#include <QString>

#include <optional>

#include "station/catalogue.h"
#include "survey/measurement.h"

namespace norvik {

// When the measurement was made: its first float's release, else its
// sounding's start, else its day (local midnight).
QDateTime measurementTime(const Measurement& measurement);

// Fills `record` (a new one, or the file's record as indexed before) from the
// measurement file at `path`; `waterLevel`, when given, wins over the file's.
// The station is left as it is. Throws StationError for a file that is no
// measurement or whose discharge cannot be computed.
MeasurementRecord indexedMeasurement(const QString& path, MeasurementRecord record,
                                     std::optional<double> waterLevel = std::nullopt);

// The same from a measurement and its result already at hand (the 测流
// window's), without reading the file again but for its digest.
MeasurementRecord indexedMeasurement(const QString& path, MeasurementRecord record, const Measurement& measurement,
                                     const MeasurementResult& result);

}  // namespace norvik
