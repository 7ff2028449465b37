#include "survey/measurement_file.h"

#include <QFile>
#include <QSaveFile>

#include "survey/survey_error.h"

namespace norvik {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormatName = "norvik-discharge-measurement";

std::string utf8(const QString& text) { return text.toStdString(); }
QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

Json optionalNumber(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }
std::optional<double> optionalNumber(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<double>();
}

Json geoJson(const GeoPoint& point) { return Json::array({point.latitude, point.longitude}); }
GeoPoint geoFrom(const Json& value) { return {value.at(0).get<double>(), value.at(1).get<double>()}; }

Json trackJson(const RecordedTrack& track) {
    Json fixes = Json::array();
    for (const TrackFix& fix : track.fixes) {
        Json row = Json::array({fix.time, fix.position.latitude, fix.position.longitude});
        if (fix.depth) row.push_back(*fix.depth);
        fixes.push_back(std::move(row));
    }
    return Json{{"source", utf8(track.source)}, {"fixes", std::move(fixes)}};
}

RecordedTrack trackFrom(const Json& value) {
    RecordedTrack track;
    track.source = text(value.at("source"));
    for (const Json& row : value.at("fixes")) {
        TrackFix fix{row.at(0).get<double>(), {row.at(1).get<double>(), row.at(2).get<double>()}, std::nullopt};
        if (row.size() > 3) fix.depth = optionalNumber(row.at(3));
        track.fixes.push_back(fix);
    }
    return track;
}

Json edgeJson(const WaterEdge& edge) {
    return Json{{"start_distance", optionalNumber(edge.startDistance)}, {"depth", edge.depth}};
}
WaterEdge edgeFrom(const Json& value) {
    return {optionalNumber(value.at("start_distance")), value.at("depth").get<double>()};
}

}  // namespace

Json resultsJson(const MeasurementResult& result) {
    const Discharge& discharge = result.discharge.value();
    Json floats = Json::array();
    for (const FloatRun& run : result.floats) {
        floats.push_back(Json{{"file", utf8(run.source)},
                              {"valid", run.valid},
                              {"reason", utf8(run.reason)},
                              {"start_distance", optionalNumber(run.startDistance)},
                              {"velocity", optionalNumber(run.velocity)},
                              {"travel_time", optionalNumber(run.travelTime)}});
    }
    Json verticals = Json::array();
    for (const VerticalResult& vertical : discharge.verticals) {
        verticals.push_back(Json{
            {"start_distance", vertical.startDistance}, {"depth", vertical.depth}, {"velocity", vertical.velocity}});
    }
    return Json{{"discharge", discharge.discharge},
                {"virtual_discharge", discharge.virtualDischarge},
                {"area", discharge.area},
                {"width", discharge.width},
                {"mean_depth", discharge.meanDepth},
                {"max_depth", discharge.maxDepth},
                {"mean_velocity", discharge.meanVelocity},
                {"floats", std::move(floats)},
                {"verticals", std::move(verticals)}};
}

QByteArray measurementFileText(const Measurement& measurement) {
    Json table = Json::array();
    for (const Vertical& vertical : measurement.table)
        table.push_back(Json::array({vertical.startDistance, vertical.depth}));
    Json floats = Json::array();
    for (const RecordedTrack& track : measurement.floats) floats.push_back(trackJson(track));

    Json file{{"format", kFormatName},
              {"version", kMeasurementFileVersion},
              {"name", utf8(measurement.name)},
              {"site", utf8(measurement.site)},
              {"date", utf8(measurement.date)},
              {"observer", utf8(measurement.observer)},
              {"water_level", optionalNumber(measurement.waterLevel)},
              {"section",
               {{"first", geoJson(measurement.section.first)},
                {"second", geoJson(measurement.section.second)},
                {"upper", measurement.section.upperDistance},
                {"lower", measurement.section.lowerDistance}}},
              {"cross_section",
               {{"use_table", measurement.useTable},
                {"band", measurement.band},
                {"bin", measurement.bin},
                {"first_edge", edgeJson(measurement.firstEdge)},
                {"second_edge", edgeJson(measurement.secondEdge)},
                {"table", std::move(table)},
                {"sounding", trackJson(measurement.sounding)}}},
              {"floats", std::move(floats)},
              {"correction",
               {{"enabled", measurement.correction.enabled},
                {"a", measurement.correction.a},
                {"b", measurement.correction.b},
                {"c", measurement.correction.c}}},
              {"float_coefficient", measurement.options.floatCoefficient},
              {"edge_coefficient", measurement.options.edgeCoefficient}};
    const MeasurementResult result = computeMeasurement(measurement);
    if (result.discharge) file["results"] = resultsJson(result);
    const std::string dumped = file.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
    return QByteArray(dumped.data(), static_cast<qsizetype>(dumped.size()));
}

Measurement measurementFromFileText(const QByteArray& bytes) {
    const Json file = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!file.is_object() || file.value("format", Json()) != kFormatName) {
        throw SurveyError(QStringLiteral("不是测流文件"));
    }
    const Json version = file.value("version", Json());
    if (!version.is_number_integer() || version.get<int>() < 1)
        throw SurveyError(QStringLiteral("测流文件没有有效的版本号"));
    if (version.get<int>() > kMeasurementFileVersion) {
        throw SurveyError(QStringLiteral("测流文件的版本 %1 比本程序新，请使用新版程序打开").arg(version.get<int>()));
    }
    try {
        Measurement measurement;
        measurement.name = text(file.at("name"));
        measurement.site = text(file.at("site"));
        measurement.date = text(file.at("date"));
        measurement.observer = text(file.at("observer"));
        measurement.waterLevel = optionalNumber(file.at("water_level"));
        const Json& section = file.at("section");
        measurement.section = {geoFrom(section.at("first")), geoFrom(section.at("second")),
                               section.at("upper").get<double>(), section.at("lower").get<double>()};
        const Json& crossSection = file.at("cross_section");
        measurement.useTable = crossSection.at("use_table").get<bool>();
        measurement.band = crossSection.at("band").get<double>();
        measurement.bin = crossSection.at("bin").get<double>();
        measurement.firstEdge = edgeFrom(crossSection.at("first_edge"));
        measurement.secondEdge = edgeFrom(crossSection.at("second_edge"));
        for (const Json& row : crossSection.at("table")) {
            measurement.table.push_back({row.at(0).get<double>(), row.at(1).get<double>()});
        }
        measurement.sounding = trackFrom(crossSection.at("sounding"));
        for (const Json& run : file.at("floats")) measurement.floats.push_back(trackFrom(run));
        const Json& correction = file.at("correction");
        measurement.correction = {correction.at("enabled").get<bool>(), correction.at("a").get<double>(),
                                  correction.at("b").get<double>(), correction.at("c").get<double>()};
        measurement.options = {file.at("float_coefficient").get<double>(), file.at("edge_coefficient").get<double>()};
        return measurement;
    } catch (const Json::exception& error) {
        throw SurveyError(QStringLiteral("测流文件内容不完整或有误：%1").arg(QString::fromUtf8(error.what())));
    }
}

void saveMeasurement(const QString& path, const Measurement& measurement) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(measurementFileText(measurement)) < 0 || !file.commit()) {
        throw SurveyError(QStringLiteral("无法保存测流文件 %1：%2").arg(path, file.errorString()));
    }
}

Measurement loadMeasurement(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SurveyError(QStringLiteral("无法打开测流文件 %1：%2").arg(path, file.errorString()));
    }
    try {
        return measurementFromFileText(file.readAll());
    } catch (const SurveyError& error) {
        throw SurveyError(QStringLiteral("%1：%2").arg(path, error.text()));
    }
}

}  // namespace norvik
