#include "survey/measurement_file.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cmath>

#include "survey/measurement_check.h"
#include "survey/survey_error.h"

namespace norvik {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormatName = "norvik-discharge-measurement";

std::string utf8(const QString& text) { return text.toStdString(); }
QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

Json optionalNumber(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

QString lineNumberProblem(double value, const QString& field) {
    if (value >= 0 && value <= 1e9 && value == std::floor(value)) return {};
    return QStringLiteral("%1 应是行号").arg(field);
}

// Every number is read through here: its key is named when it is out of range.
class Reader {
public:
    double number(const Json& value, const QString& field, QString (*check)(double, const QString&) = numberProblem) {
        if (!value.is_number()) throw SurveyError(QStringLiteral("%1 应是数").arg(field));
        const double figure = value.get<double>();
        const QString problem = check(figure, field);
        if (!problem.isEmpty()) throw SurveyError(problem);
        return figure;
    }
    std::optional<double> optional(const Json& value, const QString& field,
                                   QString (*check)(double, const QString&) = numberProblem) {
        if (value.is_null()) return std::nullopt;
        return number(value, field, check);
    }
    GeoPoint point(const Json& value, const QString& field) {
        if (!value.is_array() || value.size() != 2) throw SurveyError(QStringLiteral("%1 应是 [纬度, 经度]").arg(field));
        return {number(value.at(0), field + QStringLiteral("[0]（纬度）"), latitudeProblem),
                number(value.at(1), field + QStringLiteral("[1]（经度）"), longitudeProblem)};
    }
    SurveyTrack track(const Json& value, const QString& field) {
        SurveyTrack track;
        track.source = text(value.at("source"));
        std::size_t index = 0;
        for (const Json& row : value.at("fixes")) {
            const QString at = QStringLiteral("%1.fixes[%2]").arg(field).arg(index++);
            if (!row.is_array() || row.size() < 3 || row.size() > 4) {
                throw SurveyError(QStringLiteral("%1 应是 [时间, 纬度, 经度] 或 [时间, 纬度, 经度, 水深]").arg(at));
            }
            const double seconds = number(row.at(0), at + QStringLiteral("[0]（时间）"));
            const double latitude = number(row.at(1), at + QStringLiteral("[1]（纬度）"), latitudeProblem);
            const double longitude = number(row.at(2), at + QStringLiteral("[2]（经度）"), longitudeProblem);
            // A negative depth is kept: the cross-section refuses and counts it.
            std::optional<double> depth;
            if (row.size() > 3) depth = optional(row.at(3), at + QStringLiteral("[3]（水深）"));
            track.fixes.append(measurementFix(seconds, latitude, longitude, depth));
        }
        if (value.contains("unread")) {
            std::size_t row = 0;
            for (const Json& unread : value.at("unread")) {
                const QString at = QStringLiteral("%1.unread[%2]").arg(field).arg(row++);
                const double line = number(unread.at(0), at + QStringLiteral("[0]（行号）"), lineNumberProblem);
                track.unread.push_back({static_cast<int>(line), text(unread.at(1))});
            }
        }
        return track;
    }
    WaterEdge edge(const Json& value, const QString& field) {
        return {optional(value.at("start_distance"), field + QStringLiteral(".start_distance"), edgeDistanceProblem),
                number(value.at("depth"), field + QStringLiteral(".depth"), edgeDepthProblem)};
    }
};

Json trackJson(const SurveyTrack& track) {
    Json fixes = Json::array();
    for (const Fix& fix : track.fixes) {
        Json row = Json::array({fix.seconds(), fix.latitude, fix.longitude});
        if (fix.depth) row.push_back(*fix.depth);
        fixes.push_back(std::move(row));
    }
    Json json{{"source", utf8(track.source)}, {"fixes", std::move(fixes)}};
    if (!track.unread.empty()) {
        Json unread = Json::array();
        for (const SkippedRow& row : track.unread) unread.push_back(Json::array({row.line, utf8(row.reason)}));
        json["unread"] = std::move(unread);
    }
    return json;
}

Json edgeJson(const WaterEdge& edge) {
    return Json{{"start_distance", optionalNumber(edge.startDistance)}, {"depth", edge.depth}};
}

const char* interpolationName(Interpolation interpolation) {
    return interpolation == Interpolation::Linear ? "linear" : "monotone";
}

Json inputsJson(const Measurement& measurement) {
    Json table = Json::array();
    for (const Vertical& vertical : measurement.table)
        table.push_back(Json::array({vertical.startDistance, vertical.depth}));
    Json floats = Json::array();
    for (const SurveyTrack& track : measurement.floats) floats.push_back(trackJson(track));

    Json file{{"format", kFormatName},
              {"version", kMeasurementFileVersion},
              {"name", utf8(measurement.name)},
              {"site", utf8(measurement.site)},
              {"date", utf8(measurement.date)},
              {"observer", utf8(measurement.observer)},
              {"water_level", optionalNumber(measurement.waterLevel)},
              {"section",
               {{"first", Json::array({measurement.section.first.latitude, measurement.section.first.longitude})},
                {"second", Json::array({measurement.section.second.latitude, measurement.section.second.longitude})},
                {"upper", measurement.section.upperDistance},
                {"lower", measurement.section.lowerDistance}}},
              {"cross_section",
               {{"use_table", measurement.useTable},
                {"band", optionalNumber(measurement.band)},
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
              {"float_coefficient", measurement.options.floatCoefficient}};
    if (measurement.options.method == EdgeMethod::Legacy) {
        file["edge_coefficient"] = measurement.options.edgeCoefficient;
    } else {
        file["bank_coefficients"] =
            Json::array({measurement.options.bankCoefficients[0], measurement.options.bankCoefficients[1]});
        file["interpolation"] = interpolationName(measurement.options.interpolation);
    }
    return file;
}

QByteArray dumped(const Json& json) {
    const std::string text = json.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Why bytes that do not parse are no measurement file: damaged when they
// name the format, otherwise something else altogether.
[[noreturn]] void refuseUnparsed(const QByteArray& bytes, const QString& detail) {
    if (!bytes.contains(kFormatName)) throw SurveyError(QStringLiteral("不是测流文件"));
    throw SurveyError(QStringLiteral("测流文件已损坏：%1").arg(detail));
}

}  // namespace

QString utcText(double seconds) {
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000), Qt::UTC);
    return moment.toString(moment.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
}

Json resultsJson(const Measurement& measurement, const MeasurementResult& result) {
    const Discharge& discharge = result.discharge.value();
    Json floats = Json::array();
    for (const FloatRun& run : result.floats) {
        Json outliers = Json::array();
        for (const double time : run.outlierTimes) outliers.push_back(utf8(utcText(time)));
        floats.push_back(Json{{"file", utf8(run.source)},
                              {"passage", run.passage},
                              {"valid", run.valid},
                              {"reason", utf8(run.reason)},
                              {"start_distance", optionalNumber(run.startDistance)},
                              {"velocity", optionalNumber(run.velocity)},
                              {"travel_time", optionalNumber(run.travelTime)},
                              {"first_fix_time", run.firstFixTime ? Json(utf8(utcText(*run.firstFixTime))) : Json()},
                              {"last_fix_time", run.lastFixTime ? Json(utf8(utcText(*run.lastFixTime))) : Json()},
                              {"outliers", std::move(outliers)}});
    }
    Json verticals = Json::array();
    for (const VerticalResult& vertical : discharge.verticals) {
        verticals.push_back(Json{{"start_distance", vertical.startDistance},
                                 {"depth", vertical.depth},
                                 {"velocity", optionalNumber(vertical.velocity)}});
    }
    Json warnings = Json::array();
    for (const MeasurementWarning& warning : result.warnings) {
        warnings.push_back(Json{{"code", utf8(warning.code)}, {"text", utf8(warning.text)}});
    }
    Json uncertainty;
    if (result.uncertainty) {
        const Uncertainty& u = *result.uncertainty;
        uncertainty = Json{{"percent", u.percent},
                           {"components",
                            {{"width", u.width},
                             {"depth", u.depth},
                             {"velocity", u.velocity},
                             {"verticals", u.verticals},
                             {"coefficient", u.coefficient},
                             {"timing", u.timing}}}};
    }
    const SoundingRows& rows = result.crossSection.rows;
    Json json{{"discharge", discharge.discharge},
              {"virtual_discharge", discharge.virtualDischarge},
              {"area", discharge.area},
              {"width", discharge.width},
              {"mean_depth", discharge.meanDepth},
              {"max_depth", discharge.maxDepth},
              {"mean_velocity", discharge.meanVelocity},
              {"uncertainty", std::move(uncertainty)}};
    const DischargeOptions& options = measurement.options;
    if (options.method == EdgeMethod::Legacy) {
        json["method"] = "legacy";
        json["edge_coefficient"] = options.edgeCoefficient;
        json["interpolation"] = "linear";
    } else {
        json["method"] = "standard";
        json["bank_coefficients"] = Json::array({options.bankCoefficients[0], options.bankCoefficients[1]});
        json["interpolation"] = interpolationName(options.interpolation);
    }
    if (!measurement.useTable) json["band"] = result.crossSection.band;
    Json problems = Json::array();
    for (const SkippedRow& row : rows.firstProblems) {
        problems.push_back(Json{{"line", row.line > 0 ? Json(row.line) : Json()}, {"reason", utf8(row.reason)}});
    }
    json["sounding_rows"] = Json{{"total", rows.total},
                                 {"used", rows.used},
                                 {"unread", rows.unread},
                                 {"without_depth", rows.withoutDepth},
                                 {"refused_depth", rows.refusedDepth},
                                 {"outside_band", rows.outsideBand},
                                 {"first_problems", std::move(problems)}};
    json["floats"] = std::move(floats);
    json["verticals"] = std::move(verticals);
    json["warnings"] = std::move(warnings);
    return json;
}

QByteArray measurementInputsText(const Measurement& measurement) { return dumped(inputsJson(measurement)); }

QByteArray measurementFileText(const Measurement& measurement) {
    Json file = inputsJson(measurement);
    const MeasurementResult result = computeMeasurement(measurement);
    if (result.discharge) file["results"] = resultsJson(measurement, result);
    return dumped(file);
}

Measurement measurementFromFileText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString decoded = decoder(bytes);
    if (decoder.hasError()) refuseUnparsed(bytes, QStringLiteral("不是有效的 UTF-8 文本"));
    Json file;
    try {
        file = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& error) {
        refuseUnparsed(bytes, QStringLiteral("内容在第 %1 个字节处不完整或有误").arg(error.byte));
    } catch (const Json::exception&) {
        // A number beyond any double parses as nothing.
        refuseUnparsed(bytes, QStringLiteral("其中有超出范围的数"));
    }
    if (!file.is_object() || file.value("format", Json()) != kFormatName) {
        throw SurveyError(QStringLiteral("不是测流文件"));
    }
    const Json version = file.value("version", Json());
    const bool integer = version.is_number_integer();
    if (integer && version.is_number_unsigned() && version.get<std::uint64_t>() > kMeasurementFileVersion) {
        throw SurveyError(QStringLiteral("测流文件的版本 %1 比本程序新，请使用新版程序打开")
                              .arg(version.get<std::uint64_t>()));
    }
    if (!integer || version.get<std::int64_t>() != kMeasurementFileVersion) {
        throw SurveyError(QStringLiteral("测流文件没有有效的版本号（应为整数 1）"));
    }
    try {
        Reader read;
        Measurement measurement;
        measurement.name = text(file.at("name"));
        measurement.site = text(file.at("site"));
        measurement.date = text(file.at("date"));
        measurement.observer = text(file.at("observer"));
        measurement.waterLevel = read.optional(file.at("water_level"), QStringLiteral("water_level"));
        const Json& section = file.at("section");
        measurement.section = {read.point(section.at("first"), QStringLiteral("section.first")),
                               read.point(section.at("second"), QStringLiteral("section.second")),
                               read.number(section.at("upper"), QStringLiteral("section.upper"), lineDistanceProblem),
                               read.number(section.at("lower"), QStringLiteral("section.lower"), lineDistanceProblem)};
        const Json& crossSection = file.at("cross_section");
        measurement.useTable = crossSection.at("use_table").get<bool>();
        measurement.band = read.optional(crossSection.at("band"), QStringLiteral("cross_section.band"), bandProblem);
        measurement.bin = read.number(crossSection.at("bin"), QStringLiteral("cross_section.bin"), binProblem);
        measurement.firstEdge = read.edge(crossSection.at("first_edge"), QStringLiteral("cross_section.first_edge"));
        measurement.secondEdge = read.edge(crossSection.at("second_edge"), QStringLiteral("cross_section.second_edge"));
        std::size_t index = 0;
        for (const Json& row : crossSection.at("table")) {
            const QString at = QStringLiteral("cross_section.table[%1]").arg(index++);
            if (!row.is_array() || row.size() != 2) throw SurveyError(QStringLiteral("%1 应是 [起点距, 水深]").arg(at));
            // A negative depth is kept: the cross-section refuses and counts it.
            measurement.table.push_back({read.number(row.at(0), at + QStringLiteral("[0]（起点距）")),
                                         read.number(row.at(1), at + QStringLiteral("[1]（水深）"))});
        }
        measurement.sounding = read.track(crossSection.at("sounding"), QStringLiteral("cross_section.sounding"));
        index = 0;
        for (const Json& run : file.at("floats")) {
            measurement.floats.push_back(read.track(run, QStringLiteral("floats[%1]").arg(index++)));
        }
        const Json& correction = file.at("correction");
        measurement.correction = {correction.at("enabled").get<bool>(),
                                  read.number(correction.at("a"), QStringLiteral("correction.a")),
                                  read.number(correction.at("b"), QStringLiteral("correction.b")),
                                  read.number(correction.at("c"), QStringLiteral("correction.c"))};
        DischargeOptions& options = measurement.options;
        options.floatCoefficient =
            read.number(file.at("float_coefficient"), QStringLiteral("float_coefficient"), coefficientProblem);
        if (file.contains("bank_coefficients")) {
            const Json& bank = file.at("bank_coefficients");
            if (!bank.is_array() || bank.size() != 2) {
                throw SurveyError(QStringLiteral("bank_coefficients 应是两个数：起点岸和对岸的边岸系数"));
            }
            options.method = EdgeMethod::Standard;
            options.bankCoefficients = {
                read.number(bank.at(0), QStringLiteral("bank_coefficients[0]"), coefficientProblem),
                read.number(bank.at(1), QStringLiteral("bank_coefficients[1]"), coefficientProblem)};
            const std::string interpolation = file.value("interpolation", std::string("monotone"));
            if (interpolation != "monotone" && interpolation != "linear") {
                throw SurveyError(QStringLiteral("interpolation 应是 monotone 或 linear"));
            }
            options.interpolation = interpolation == "linear" ? Interpolation::Linear : Interpolation::Monotone;
        } else {
            options.method = EdgeMethod::Legacy;
            options.interpolation = Interpolation::Linear;
            options.edgeCoefficient = read.number(file.at("edge_coefficient"), QStringLiteral("edge_coefficient"),
                                                  legacyEdgeCoefficientProblem);
        }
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
