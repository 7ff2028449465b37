#include "station/measurement_index.h"

#include "station/catalogue_scan.h"
#include "station/station_error.h"
#include "survey/measurement_file.h"
#include "survey/survey_error.h"

namespace norvik {

QDateTime measurementTime(const Measurement& measurement) {
    for (const SurveyTrack& track : measurement.floats) {
        if (!track.fixes.empty()) return track.fixes.front().utcTime;
    }
    if (!measurement.sounding.fixes.empty()) return measurement.sounding.fixes.front().utcTime;
    const QDate day = QDate::fromString(measurement.date.trimmed(), Qt::ISODate);
    return day.isValid() ? QDateTime(day, QTime(0, 0)).toUTC() : QDateTime();
}

MeasurementRecord indexedMeasurement(const QString& path, MeasurementRecord record, const Measurement& measurement,
                                     const MeasurementResult& result) {
    if (!result.discharge) {
        throw StationError(QStringLiteral("%1 算不出流量：%2").arg(path, result.problem));
    }
    record.filePath = path;
    record.time = measurementTime(measurement);
    record.waterLevel = measurement.waterLevel;
    const Discharge& discharge = *result.discharge;
    record.discharge = discharge.discharge;
    record.area = discharge.area;
    record.width = discharge.width;
    record.meanVelocity = discharge.meanVelocity;
    record.uncertaintyPercent = result.uncertainty ? std::optional(result.uncertainty->percent) : std::nullopt;
    record.method = QStringLiteral("浮标法");
    record.observer = measurement.observer;
    record.inputFiles.clear();
    if (!measurement.useTable && !measurement.sounding.source.isEmpty()) record.inputFiles << measurement.sounding.source;
    for (const SurveyTrack& track : measurement.floats) {
        if (!track.source.isEmpty() && !record.inputFiles.contains(track.source)) record.inputFiles << track.source;
    }
    const std::string figures = resultsJson(measurement, result).dump();
    record.figures = QByteArray(figures.data(), qsizetype(figures.size()));
    record.fileSha256 = fileSha256(path);
    return record;
}

MeasurementRecord indexedMeasurement(const QString& path, MeasurementRecord record, std::optional<double> waterLevel) {
    Measurement measurement;
    MeasurementResult result;
    try {
        measurement = loadMeasurement(path);
        result = computeMeasurement(measurement);
    } catch (const SurveyError& error) {
        throw StationError(QStringLiteral("%1：%2").arg(path, error.text()));
    }
    if (waterLevel) measurement.waterLevel = waterLevel;
    return indexedMeasurement(path, std::move(record), measurement, result);
}

}  // namespace norvik
