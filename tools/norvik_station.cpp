// norvik-station curve POINTS.csv [--exclude I,J,…] [--h0 H0]
// norvik-station [--catalogue FILE] station CODE [--name NAME] [--latitude …] …
// norvik-station [--catalogue FILE] scan FOLDER [--station CODE] [--kind KIND] [--label TEXT]
// norvik-station [--catalogue FILE] list [--station CODE] [--kind KIND] [--from DATE] [--to DATE] [--label TEXT]
// norvik-station [--catalogue FILE] add-measurement FILE.json --station CODE [--water-level H]
// norvik-station [--catalogue FILE] curve --station CODE [--exclude I,J,…] [--save]
// norvik-station [--catalogue FILE] sync --team postgresql://USER@HOST:PORT/DATABASE
//
// The station's record from the command line, for batch work and for
// checking by others: the same computations as the station's windows, JSON
// on standard output. Each command is one entry of the table in main(), with
// its own options; the options before the command (--catalogue) are the
// ones every command shares.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "measure/number_text.h"
#include "platform/settings.h"
#include "platform/translations.h"
#include "station/catalogue.h"
#include "station/catalogue_scan.h"
#include "station/measurement_index.h"
#include "station/rating_curve.h"
#include "station/rating_points.h"
#include "station/station_error.h"
#include "station/team_sync.h"
#include "survey/measurement_file.h"
#include "survey/survey_error.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Json = nlohmann::ordered_json;

// A wrong argument (exit status 2) as against an input that cannot be used (1).
struct UsageError {
    QString text;
};

void printError(const QString& text) {
    std::fprintf(stderr, "norvik-station: %s\n", text.toUtf8().constData());
}

bool printJson(const Json& json) {
    const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

Json optionalNumber(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// What every command sees: the shared options and its own arguments.
struct Invocation {
    QString catalogue;     // --catalogue, empty when not given
    QStringList arguments;  // the command's own, the command's name first
};

struct Command {
    QString name;
    QString summary;
    std::function<void(QCommandLineParser&)> declare;
    std::function<Json(const QCommandLineParser&, const Invocation&)> run;
};

std::set<int> excludedIndexes(const QString& text, int count) {
    std::set<int> indexes;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const auto index = norvik::decimalInteger(part.trimmed());
        if (!index) throw UsageError{QStringLiteral("--exclude 的“%1”不是测点序号").arg(part.trimmed())};
        if (*index < 1 || *index > count) {
            throw UsageError{QStringLiteral("--exclude 的序号 %1 超出范围：测点文件有 %2 个测点（从 1 数起）")
                                 .arg(*index)
                                 .arg(count)};
        }
        indexes.insert(*index);
    }
    return indexes;
}

Json signTestJson(const norvik::SignTest& test) {
    return {{"points", test.points},       {"positive", test.positive}, {"negative", test.negative},
            {"statistic", test.statistic}, {"critical", test.critical}, {"level", 0.05},
            {"pass", test.passes}};
}

Json runTestJson(const norvik::RunTest& test) {
    return {{"points", test.points}, {"sign_changes", test.signChanges}, {"statistic", test.statistic},
            {"critical", test.critical}, {"level", 0.05}, {"pass", test.passes}};
}

Json meanDeviationJson(const norvik::MeanDeviationTest& test) {
    return {{"points", test.points},
            {"mean_percent", test.meanPercent},
            {"standard_error_percent", test.standardErrorPercent},
            {"statistic", test.statistic},
            {"critical", test.critical},
            {"degrees_of_freedom", test.degreesOfFreedom},
            {"level", 0.05},
            {"pass", test.passes}};
}

Json fitJson(const norvik::RatingFit& fit) {
    Json band = Json::array();
    Json points = Json::array();
    for (size_t i = 0; i < fit.points.size(); ++i) {
        const norvik::FittedRatingPoint& fitted = fit.points[i];
        Json point{{"index", i + 1},
                   {"H", fitted.point.stage},
                   {"Q", fitted.point.discharge},
                   {"Q_curve", optionalNumber(fitted.curveDischarge)},
                   {"deviation_percent", optionalNumber(fitted.deviationPercent)},
                   {"excluded", fitted.point.excluded}};
        if (fitted.point.excluded) point["reason"] = fitted.point.exclusionReason.toStdString();
        points.push_back(std::move(point));
        if (fitted.band) {
            band.push_back({{"index", i + 1},
                            {"H", fitted.point.stage},
                            {"lower", fitted.band->lower},
                            {"upper", fitted.band->upper}});
        }
    }
    const int degreesOfFreedom = fit.fittedPoints - fit.parameters;
    return {{"C", fit.curve.coefficient},
            {"H0", fit.curve.zeroFlowStage},
            {"n", fit.curve.exponent},
            {"fitted_points", fit.fittedPoints},
            {"se_percent", fit.standardErrorPercent},
            {"band95",
             {{"of", "curve"},
              {"level", 0.95},
              {"degrees_of_freedom", degreesOfFreedom},
              {"t", fit.bandT > 0 ? Json(fit.bandT) : Json(nullptr)},
              {"points", band}}},
            {"sign_test", signTestJson(fit.signTest)},
            {"run_test", runTestJson(fit.runTest)},
            {"mean_deviation_test", meanDeviationJson(fit.meanDeviationTest)},
            {"points", points}};
}

// ---- the catalogue ----

QString cataloguePath(const Invocation& invocation) {
    return invocation.catalogue.isEmpty() ? norvik::Catalogue::defaultPath() : invocation.catalogue;
}

norvik::Settings deploymentSettings() {
    return norvik::Settings::load(QCoreApplication::applicationDirPath() + QStringLiteral("/norvik.ini"));
}

std::string utf8(const QString& text) { return text.toStdString(); }

Json timeJson(const QDateTime& moment) {
    return moment.isValid() ? Json(utf8(moment.toUTC().toString(Qt::ISODateWithMs))) : Json(nullptr);
}

Json qtJson(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

Json stationJson(const norvik::Station& station) {
    return {{"uid", utf8(station.stamp.uid)},
            {"code", utf8(station.code)},
            {"name", utf8(station.name)},
            {"latitude", optionalNumber(station.latitude)},
            {"longitude", optionalNumber(station.longitude)},
            {"gauge_datum", optionalNumber(station.gaugeDatum)},
            {"datum_name", utf8(station.datumName)},
            {"modified", timeJson(station.stamp.modified)}};
}

// The stations' codes by uid, for records that name their station by uid.
class StationCodes {
public:
    explicit StationCodes(norvik::Catalogue& catalogue) {
        for (const norvik::Station& station : catalogue.stations()) codes_[station.stamp.uid] = station.code;
    }
    Json operator()(const QString& uid) const {
        const auto found = codes_.find(uid);
        return found == codes_.end() ? Json(nullptr) : Json(utf8(found->second));
    }

private:
    std::map<QString, QString> codes_;
};

Json logJson(const norvik::LogRecord& log, const StationCodes& codes) {
    Json bounds = nullptr;
    if (log.bounds) {
        bounds = {{"south", log.bounds->south}, {"west", log.bounds->west}, {"north", log.bounds->north},
                  {"east", log.bounds->east}};
    }
    return {{"uid", utf8(log.stamp.uid)},
            {"path", utf8(log.path)},
            {"kind", utf8(norvik::logKindName(log.kind))},
            {"label", utf8(log.label)},
            {"station", codes(log.stationUid)},
            {"start", timeJson(log.start)},
            {"end", timeJson(log.end)},
            {"rows", log.rows},
            {"length_m", optionalNumber(log.lengthMetres)},
            {"depth_min", optionalNumber(log.depthMin)},
            {"depth_max", optionalNumber(log.depthMax)},
            {"bounds", bounds},
            {"missing", log.missing}};
}

Json measurementJson(const norvik::MeasurementRecord& measurement, const StationCodes& codes) {
    Json inputs = Json::array();
    for (const QString& file : measurement.inputFiles) inputs.push_back(utf8(file));
    return {{"uid", utf8(measurement.stamp.uid)},
            {"station", codes(measurement.stationUid)},
            {"file", utf8(measurement.filePath)},
            {"time", timeJson(measurement.time)},
            {"water_level", optionalNumber(measurement.waterLevel)},
            {"discharge", optionalNumber(measurement.discharge)},
            {"area", optionalNumber(measurement.area)},
            {"width", optionalNumber(measurement.width)},
            {"mean_velocity", optionalNumber(measurement.meanVelocity)},
            {"uncertainty_percent", optionalNumber(measurement.uncertaintyPercent)},
            {"method", utf8(measurement.method)},
            {"observer", utf8(measurement.observer)},
            {"inputs", inputs}};
}

norvik::Station stationWithCode(norvik::Catalogue& catalogue, const QString& code) {
    if (code.trimmed().isEmpty()) throw UsageError{QStringLiteral("--station 缺少测站代码")};
    const auto station = catalogue.stationByCode(code.trimmed());
    if (!station) {
        throw norvik::StationError(
            QStringLiteral("资料库中没有代码为“%1”的测站；请先用 norvik-station station %1 --name 站名 添加").arg(code.trimmed()));
    }
    return *station;
}

std::optional<norvik::LogKind> kindOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    if (!parser.isSet(option)) return std::nullopt;
    const auto kind = norvik::logKindFromName(parser.value(option).trimmed());
    if (!kind) {
        throw UsageError{QStringLiteral("--kind 的“%1”不是记录种类：应为 position（位置记录）或 echo（测深记录）")
                             .arg(parser.value(option))};
    }
    return kind;
}

double numberOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    const auto value = norvik::decimalNumber(parser.value(option));
    if (!value) throw UsageError{QStringLiteral("--%1 的值“%2”不是数").arg(option.names().constFirst(), parser.value(option))};
    return *value;
}

// A day (yyyy-MM-dd, this computer's time zone; the start of the day, or
// its end for `endOfDay`) or a moment in ISO 8601 (with Z or an offset, else
// this computer's time).
QDateTime dateOption(const QCommandLineParser& parser, const QCommandLineOption& option, bool endOfDay) {
    const QString text = parser.value(option).trimmed();
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid() && text.size() == 10) {
        return endOfDay ? QDateTime(day, QTime(23, 59, 59, 999)) : QDateTime(day, QTime(0, 0));
    }
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid()) {
        throw UsageError{QStringLiteral("--%1 的“%2”不是日期：应为 2024-05-01 或 2024-05-01T08:30:00+08:00")
                             .arg(option.names().constFirst(), text)};
    }
    return moment;
}

const QCommandLineOption kStationOption(QStringLiteral("station"), QStringLiteral("测站代码。"), QStringLiteral("代码"));
const QCommandLineOption kKindOption(QStringLiteral("kind"), QStringLiteral("记录种类：position（位置）或 echo（测深）。"),
                                     QStringLiteral("种类"));
const QCommandLineOption kLabelOption(QStringLiteral("label"), QStringLiteral("标签。"), QStringLiteral("文字"));

const QCommandLineOption kNameOption(QStringLiteral("name"), QStringLiteral("站名。"), QStringLiteral("站名"));
const QCommandLineOption kLatitudeOption(QStringLiteral("latitude"), QStringLiteral("纬度（WGS-84，度，南纬为负）。"),
                                         QStringLiteral("度"));
const QCommandLineOption kLongitudeOption(QStringLiteral("longitude"), QStringLiteral("经度（WGS-84，度，西经为负）。"),
                                          QStringLiteral("度"));
const QCommandLineOption kGaugeDatumOption(QStringLiteral("gauge-datum"), QStringLiteral("水尺零点高程（米）。"),
                                           QStringLiteral("米"));
const QCommandLineOption kDatumNameOption(QStringLiteral("datum-name"), QStringLiteral("水尺零点的高程系统。"),
                                          QStringLiteral("名称"));

Json runStation(const QCommandLineParser& parser, const Invocation& invocation) {
    const QStringList codes = parser.positionalArguments();
    if (codes.size() != 1 || codes.front().trimmed().isEmpty()) throw UsageError{QStringLiteral("station 需要一个测站代码")};
    const QString code = codes.front().trimmed();
    norvik::Catalogue catalogue(cataloguePath(invocation));
    const bool editing = parser.isSet(kNameOption) || parser.isSet(kLatitudeOption) || parser.isSet(kLongitudeOption) ||
                         parser.isSet(kGaugeDatumOption) || parser.isSet(kDatumNameOption);
    std::optional<norvik::Station> station = catalogue.stationByCode(code);
    if (!editing) {
        if (!station) throw norvik::StationError(QStringLiteral("资料库中没有代码为“%1”的测站").arg(code));
        return stationJson(*station);
    }
    if (!station) {
        if (!parser.isSet(kNameOption) || parser.value(kNameOption).trimmed().isEmpty()) {
            throw UsageError{QStringLiteral("新测站需要 --name 站名")};
        }
        station = norvik::Station{};
        station->code = code;
    }
    if (parser.isSet(kNameOption)) station->name = parser.value(kNameOption).trimmed();
    if (parser.isSet(kLatitudeOption)) {
        const double latitude = numberOption(parser, kLatitudeOption);
        if (latitude < -90 || latitude > 90) throw UsageError{QStringLiteral("--latitude 应在 -90 到 90 度之间")};
        station->latitude = latitude;
    }
    if (parser.isSet(kLongitudeOption)) {
        const double longitude = numberOption(parser, kLongitudeOption);
        if (longitude < -180 || longitude > 180) throw UsageError{QStringLiteral("--longitude 应在 -180 到 180 度之间")};
        station->longitude = longitude;
    }
    if (parser.isSet(kGaugeDatumOption)) station->gaugeDatum = numberOption(parser, kGaugeDatumOption);
    if (parser.isSet(kDatumNameOption)) station->datumName = parser.value(kDatumNameOption).trimmed();
    return stationJson(catalogue.saveStation(*station));
}

Json runStations(const QCommandLineParser& parser, const Invocation& invocation) {
    if (!parser.positionalArguments().isEmpty()) throw UsageError{QStringLiteral("stations 不带参数")};
    norvik::Catalogue catalogue(cataloguePath(invocation));
    Json stations = Json::array();
    for (const norvik::Station& station : catalogue.stations()) stations.push_back(stationJson(station));
    return {{"stations", stations}};
}

Json runScan(const QCommandLineParser& parser, const Invocation& invocation) {
    const QStringList folders = parser.positionalArguments();
    if (folders.size() != 1) throw UsageError{QStringLiteral("scan 需要一个日志文件夹")};
    const QFileInfo folder(folders.front());
    if (!folder.isDir()) throw norvik::StationError(QStringLiteral("%1 不是文件夹").arg(folders.front()));
    norvik::ScanOptions options;
    options.kind = kindOption(parser, kKindOption);
    if (parser.isSet(kLabelOption)) options.label = parser.value(kLabelOption).trimmed();
    norvik::Catalogue catalogue(cataloguePath(invocation));
    if (parser.isSet(kStationOption)) options.stationUid = stationWithCode(catalogue, parser.value(kStationOption)).stamp.uid;
    const norvik::ScanReport report = norvik::scanLogFolder(catalogue, folder.absoluteFilePath(), deploymentSettings(), options);
    Json skipped = Json::array();
    for (const auto& file : report.skipped) skipped.push_back({{"path", utf8(file.path)}, {"reason", utf8(file.reason)}});
    return {{"folder", utf8(QDir::cleanPath(folder.absoluteFilePath()))},
            {"logs", report.files},
            {"added", report.added},
            {"updated", report.updated},
            {"moved", report.moved},
            {"unchanged", report.unchanged},
            {"missing", report.missing},
            {"marks_added", report.marksAdded},
            {"skipped", skipped}};
}

const QCommandLineOption kFromOption(QStringLiteral("from"), QStringLiteral("从这一天（或时刻）起。"), QStringLiteral("日期"));
const QCommandLineOption kToOption(QStringLiteral("to"), QStringLiteral("到这一天（或时刻）止。"), QStringLiteral("日期"));
const QCommandLineOption kTextOption(QStringLiteral("text"), QStringLiteral("标签、路径、站名或测站代码中含有的文字。"),
                                     QStringLiteral("文字"));

Json runList(const QCommandLineParser& parser, const Invocation& invocation) {
    if (!parser.positionalArguments().isEmpty()) throw UsageError{QStringLiteral("list 不带位置参数")};
    norvik::LogFilter filter;
    filter.kind = kindOption(parser, kKindOption);
    if (parser.isSet(kFromOption)) filter.from = dateOption(parser, kFromOption, false);
    if (parser.isSet(kToOption)) filter.to = dateOption(parser, kToOption, true);
    if (filter.from.isValid() && filter.to.isValid() && filter.from > filter.to) {
        throw UsageError{QStringLiteral("--from 晚于 --to")};
    }
    if (parser.isSet(kLabelOption)) filter.label = parser.value(kLabelOption).trimmed();
    if (parser.isSet(kTextOption)) filter.text = parser.value(kTextOption).trimmed();
    filter.descending = false;
    norvik::Catalogue catalogue(cataloguePath(invocation));
    if (parser.isSet(kStationOption)) filter.stationUid = stationWithCode(catalogue, parser.value(kStationOption)).stamp.uid;
    const StationCodes codes(catalogue);
    Json logs = Json::array();
    for (const norvik::LogRecord& log : catalogue.logs(filter)) logs.push_back(logJson(log, codes));
    return {{"count", logs.size()}, {"logs", logs}};
}

const QCommandLineOption kWaterLevelOption(QStringLiteral("water-level"),
                                           QStringLiteral("测流时的水位 H（米）；不给时用测流文件中的水位。"),
                                           QStringLiteral("H"));

Json runAddMeasurement(const QCommandLineParser& parser, const Invocation& invocation) {
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) throw UsageError{QStringLiteral("add-measurement 需要一个测流文件")};
    if (!parser.isSet(kStationOption)) throw UsageError{QStringLiteral("add-measurement 需要 --station 测站代码")};
    std::optional<double> waterLevel;
    if (parser.isSet(kWaterLevelOption)) waterLevel = numberOption(parser, kWaterLevelOption);
    const QString path = QFileInfo(files.front()).absoluteFilePath();

    norvik::Catalogue catalogue(cataloguePath(invocation));
    const norvik::Station station = stationWithCode(catalogue, parser.value(kStationOption));
    norvik::Measurement measurement;
    norvik::MeasurementResult result;
    try {
        measurement = norvik::loadMeasurement(path);
        result = norvik::computeMeasurement(measurement);
    } catch (const norvik::SurveyError& error) {
        throw norvik::StationError(QStringLiteral("%1：%2").arg(files.front(), error.text()));
    }
    if (!result.discharge) {
        throw norvik::StationError(QStringLiteral("%1 算不出流量：%2").arg(files.front(), result.problem));
    }

    norvik::MeasurementRecord record = catalogue.measurementByFile(path).value_or(norvik::MeasurementRecord{});
    record.stationUid = station.stamp.uid;
    if (waterLevel) measurement.waterLevel = waterLevel;
    record = norvik::indexedMeasurement(path, std::move(record), measurement, result);
    const norvik::Discharge& discharge = *result.discharge;
    record = catalogue.saveMeasurement(record);

    Json out = measurementJson(record, StationCodes(catalogue));
    // Its deviation from the station's curve of that day, the moment it is added.
    Json deviation = nullptr;
    Json curveUid = nullptr;
    if (record.waterLevel && record.time.isValid()) {
        if (const auto curve = catalogue.curveOn(station.stamp.uid, record.time.toLocalTime().date())) {
            curveUid = utf8(curve->stamp.uid);
            deviation = optionalNumber(curve->curve.deviationPercent(*record.waterLevel, discharge.discharge));
        }
    }
    out["curve"] = curveUid;
    out["deviation_percent"] = deviation;
    return out;
}

Json runMeasurements(const QCommandLineParser& parser, const Invocation& invocation) {
    if (!parser.isSet(kStationOption)) throw UsageError{QStringLiteral("measurements 需要 --station 测站代码")};
    norvik::Catalogue catalogue(cataloguePath(invocation));
    const norvik::Station station = stationWithCode(catalogue, parser.value(kStationOption));
    const StationCodes codes(catalogue);
    Json measurements = Json::array();
    for (const norvik::MeasurementRecord& measurement : catalogue.measurements(station.stamp.uid)) {
        measurements.push_back(measurementJson(measurement, codes));
    }
    return {{"station", utf8(station.code)}, {"measurements", measurements}};
}

const QCommandLineOption kExcludeOption(QStringLiteral("exclude"),
                                        QStringLiteral("不参与定线的测点序号，逗号分隔，从 1 数起（文件第一行数据为 1）。"),
                                        QStringLiteral("I,J,…"));
const QCommandLineOption kZeroFlowOption(QStringLiteral("h0"),
                                         QStringLiteral("已知的零流量水位 H₀（米）；给出时只拟合 C 和 n。"),
                                         QStringLiteral("H0"));
const QCommandLineOption kCurveStationOption(QStringLiteral("station"),
                                             QStringLiteral("用资料库中该测站的测流成果（水位、流量）定线，按测流时间排序。"),
                                             QStringLiteral("代码"));
const QCommandLineOption kSaveOption(QStringLiteral("save"), QStringLiteral("把定出的关系曲线存入资料库（与 --station 同用）。"));
const QCommandLineOption kValidFromOption(QStringLiteral("valid-from"), QStringLiteral("曲线适用的第一天（yyyy-MM-dd）。"),
                                          QStringLiteral("日期"));
const QCommandLineOption kValidToOption(QStringLiteral("valid-to"), QStringLiteral("曲线适用的最后一天（yyyy-MM-dd）。"),
                                        QStringLiteral("日期"));

QDate dayOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    const QDate day = QDate::fromString(parser.value(option).trimmed(), Qt::ISODate);
    if (!day.isValid()) {
        throw UsageError{QStringLiteral("--%1 的“%2”不是日期（yyyy-MM-dd）").arg(option.names().constFirst(), parser.value(option))};
    }
    return day;
}

void excludePoints(const QCommandLineParser& parser, std::vector<norvik::RatingPoint>& points) {
    if (!parser.isSet(kExcludeOption)) return;
    for (int index : excludedIndexes(parser.values(kExcludeOption).join(u','), int(points.size()))) {
        points[size_t(index - 1)].excluded = true;
        points[size_t(index - 1)].exclusionReason = QStringLiteral("用 --exclude 排除");
    }
}

Json runStationCurve(const QCommandLineParser& parser, const Invocation& invocation,
                     const norvik::RatingFitOptions& options) {
    if (!parser.positionalArguments().isEmpty()) throw UsageError{QStringLiteral("curve 给了 --station 就不用测点文件")};
    std::optional<QDate> validFrom, validTo;
    if (parser.isSet(kValidFromOption)) validFrom = dayOption(parser, kValidFromOption);
    if (parser.isSet(kValidToOption)) validTo = dayOption(parser, kValidToOption);
    if ((validFrom || validTo) && !parser.isSet(kSaveOption)) {
        throw UsageError{QStringLiteral("--valid-from 和 --valid-to 只与 --save 同用")};
    }
    if (validFrom && validTo && *validFrom > *validTo) throw UsageError{QStringLiteral("--valid-from 晚于 --valid-to")};
    norvik::Catalogue catalogue(cataloguePath(invocation));
    const norvik::Station station = stationWithCode(catalogue, parser.value(kCurveStationOption));
    std::vector<norvik::MeasurementRecord> used;
    std::vector<norvik::RatingPoint> points;
    for (norvik::MeasurementRecord& measurement : catalogue.measurements(station.stamp.uid)) {
        if (!measurement.waterLevel || !measurement.discharge) continue;
        points.push_back({*measurement.waterLevel, *measurement.discharge, false, {}});
        used.push_back(std::move(measurement));
    }
    if (points.empty()) {
        throw norvik::StationError(QStringLiteral("测站 %1 没有同时有水位和流量的测流成果").arg(station.code));
    }
    excludePoints(parser, points);
    const norvik::RatingFit fit = norvik::fitRatingCurve(points, options);
    Json out = fitJson(fit);
    for (size_t i = 0; i < used.size(); ++i) {
        out["points"][i]["measurement"] = utf8(used[i].stamp.uid);
        out["points"][i]["time"] = timeJson(used[i].time);
    }
    out["station"] = utf8(station.code);
    out["saved"] = nullptr;
    if (parser.isSet(kSaveOption)) {
        norvik::CurveRecord record;
        record.stationUid = station.stamp.uid;
        record.curve = fit.curve;
        if (validFrom) record.curve.validFrom = *validFrom;
        if (validTo) record.curve.validTo = *validTo;
        record.standardErrorPercent = fit.standardErrorPercent;
        record.fitted = QDateTime::currentDateTimeUtc();
        for (size_t i = 0; i < used.size(); ++i) {
            record.points.push_back({points[i].stage, points[i].discharge, used[i].stamp.uid, points[i].excluded,
                                     points[i].exclusionReason});
        }
        out["saved"] = utf8(catalogue.saveCurve(record).stamp.uid);
    }
    return out;
}

Json runCurve(const QCommandLineParser& parser, const Invocation& invocation) {
    norvik::RatingFitOptions options;
    if (parser.isSet(kZeroFlowOption)) {
        const auto zero = norvik::decimalNumber(parser.value(kZeroFlowOption));
        if (!zero) throw UsageError{QStringLiteral("--h0 的值“%1”不是数").arg(parser.value(kZeroFlowOption))};
        options.zeroFlowStage = zero;
    }
    if (parser.isSet(kCurveStationOption)) return runStationCurve(parser, invocation, options);
    if (parser.isSet(kSaveOption)) throw UsageError{QStringLiteral("--save 只与 --station 同用")};
    if (!invocation.catalogue.isEmpty()) {
        throw UsageError{QStringLiteral("curve 从测点文件定线时不用 --catalogue；用资料库中的测流成果请给 --station")};
    }
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) throw UsageError{QStringLiteral("curve 缺少测点文件（或 --station 测站代码）")};
    if (files.size() > 1) throw UsageError{QStringLiteral("curve 只能给出一个测点文件")};
    std::vector<norvik::RatingPoint> points = norvik::readRatingPoints(files.front());
    excludePoints(parser, points);
    return fitJson(norvik::fitRatingCurve(points, options));
}

const QCommandLineOption kTeamOption(QStringLiteral("team"),
                                     QStringLiteral("团队数据库：postgresql://用户@主机:端口/数据库；密码取自环境变量 PGPASSWORD。"),
                                     QStringLiteral("地址"));
const QCommandLineOption kFilesOption(QStringLiteral("files"),
                                      QStringLiteral("别人的日志和测流文件存放的文件夹；不给时用上次的，或资料库旁的 team_files。"),
                                      QStringLiteral("文件夹"));

Json countsJson(const std::map<QString, int>& counts) {
    Json json = Json::object();
    for (const char* table : {"stations", "logs", "marks", "measurements", "rating_curves"}) {
        const auto found = counts.find(QString::fromLatin1(table));
        json[table] = found == counts.end() ? 0 : found->second;
    }
    return json;
}

Json runSync(const QCommandLineParser& parser, const Invocation& invocation) {
    if (!parser.positionalArguments().isEmpty()) throw UsageError{QStringLiteral("sync 不带位置参数")};
    if (!parser.isSet(kTeamOption)) throw UsageError{QStringLiteral("sync 需要 --team postgresql://用户@主机:端口/数据库")};
    norvik::TeamAddress address;
    try {
        address = norvik::TeamAddress::fromUrl(parser.value(kTeamOption));
    } catch (const norvik::StationError& error) {
        throw UsageError{error.text()};
    }
    norvik::Catalogue catalogue(cataloguePath(invocation));
    norvik::SyncOptions options;
    if (parser.isSet(kFilesOption)) options.filesFolder = parser.value(kFilesOption);
    options.settings = deploymentSettings();
    const norvik::SyncReport report =
        norvik::syncWithTeam(catalogue, address, qEnvironmentVariable("PGPASSWORD"), options);
    Json problems = Json::array();
    for (const QString& problem : report.problems) problems.push_back(utf8(problem));
    return {{"team", utf8(report.team)},
            {"team_id", utf8(report.teamId)},
            {"files_folder", utf8(report.filesFolder)},
            {"postgis", report.postgis},
            {"up", countsJson(report.up)},
            {"down", countsJson(report.down)},
            {"files_up", report.filesUp},
            {"bytes_up", report.bytesUp},
            {"files_down", report.filesDown},
            {"bytes_down", report.bytesDown},
            {"new_conflicts", report.newConflicts},
            {"open_conflicts", report.openConflicts},
            {"problems", problems}};
}

Json runConflicts(const QCommandLineParser& parser, const Invocation& invocation) {
    if (!parser.positionalArguments().isEmpty()) throw UsageError{QStringLiteral("conflicts 不带参数")};
    norvik::Catalogue catalogue(cataloguePath(invocation));
    Json conflicts = Json::array();
    for (const norvik::SyncConflict& conflict : norvik::syncConflicts(catalogue)) {
        conflicts.push_back({{"table", utf8(conflict.table)},
                             {"uid", utf8(conflict.uid)},
                             {"found", timeJson(conflict.found)},
                             {"ours", qtJson(conflict.ours)},
                             {"theirs", qtJson(conflict.theirs)}});
    }
    return {{"conflicts", conflicts}};
}

const QCommandLineOption kKeepOption(QStringLiteral("keep"), QStringLiteral("保留哪个版本：ours（本机）或 theirs（团队）。"),
                                     QStringLiteral("版本"));

Json runResolve(const QCommandLineParser& parser, const Invocation& invocation) {
    const QStringList uids = parser.positionalArguments();
    if (uids.size() != 1) throw UsageError{QStringLiteral("resolve 需要一个记录的 uid")};
    if (!parser.isSet(kKeepOption)) throw UsageError{QStringLiteral("resolve 需要 --keep ours 或 --keep theirs")};
    const QString keep = parser.value(kKeepOption).trimmed();
    if (keep != u"ours" && keep != u"theirs") {
        throw UsageError{QStringLiteral("--keep 的“%1”应为 ours（本机）或 theirs（团队）").arg(keep)};
    }
    norvik::Catalogue catalogue(cataloguePath(invocation));
    for (const norvik::SyncConflict& conflict : norvik::syncConflicts(catalogue)) {
        if (conflict.uid != uids.front()) continue;
        norvik::resolveConflict(catalogue, conflict.table, conflict.uid,
                                keep == u"ours" ? norvik::ConflictChoice::Ours : norvik::ConflictChoice::Theirs);
        return {{"table", utf8(conflict.table)}, {"uid", utf8(conflict.uid)}, {"kept", utf8(keep)}};
    }
    throw norvik::StationError(QStringLiteral("记录 %1 没有同步冲突").arg(uids.front()));
}

}  // namespace

// Qt's help names the program by the path it was started as; ours names it
// as the user types it, with the command.
[[noreturn]] void showHelp(const QCommandLineParser& parser, const QString& command) {
    QString help = parser.helpText();
    const QString started = QCoreApplication::arguments().constFirst() + u' ';
    const qsizetype firstLineEnd = help.indexOf(u'\n');
    const qsizetype at = help.indexOf(started);
    if (at >= 0 && at < firstLineEnd) {
        help.replace(at, started.size(), QStringLiteral("norvik-station ") + (command.isEmpty() ? QString() : command + u' '));
    }
    const QByteArray bytes = help.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::exit(0);
}

int main(int argc, char** argv) {
    // Qt's own notices (a database driver's about a cut link, say) are not for
    // the user of a command: one line on standard error says what went wrong.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg) printError(message);
    });
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvik-station"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVIK_VERSION));
    norvik::installQtChineseTranslations(application);

    const std::vector<Command> commands{
        {QStringLiteral("curve"), QStringLiteral("由测点文件拟合水位流量关系 Q = C·(H − H₀)ⁿ 并检验"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(
                 QStringLiteral("由测点文件（UTF-8 CSV，表头含 H,Q：水位 米，流量 m³/s）拟合水位流量关系 "
                                "Q = C·(H − H₀)ⁿ（ln Q 的最小二乘），给出各测点的偏离（%）、95% 置信带、"
                                "标准差和符号检验、适线检验、偏离数值检验（5% 显著性水平），以 JSON 输出。"));
             parser.addPositionalArgument(QStringLiteral("测点.csv"), QStringLiteral("测点文件（或用 --station）"));
             parser.addOption(kExcludeOption);
             parser.addOption(kZeroFlowOption);
             parser.addOption(kCurveStationOption);
             parser.addOption(kSaveOption);
             parser.addOption(kValidFromOption);
             parser.addOption(kValidToOption);
         },
         runCurve},
        {QStringLiteral("station"), QStringLiteral("按代码查看、添加或修改测站"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(
                 QStringLiteral("按代码查看测站；给出 --name 等选项时添加（新测站须有 --name）或修改，以 JSON 输出。"));
             parser.addPositionalArgument(QStringLiteral("代码"), QStringLiteral("测站代码"));
             parser.addOptions({kNameOption, kLatitudeOption, kLongitudeOption, kGaugeDatumOption, kDatumNameOption});
         },
         runStation},
        {QStringLiteral("stations"), QStringLiteral("列出资料库中的测站"),
         [](QCommandLineParser& parser) { parser.setApplicationDescription(QStringLiteral("列出资料库中的测站。")); },
         runStations},
        {QStringLiteral("scan"), QStringLiteral("把文件夹中的位置记录、测深记录和标记编入资料库"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(QStringLiteral(
                 "把文件夹中的位置记录和测深记录（及其 Marks.csv 中的标记）编入资料库：新文件加入，变了的重读，"
                 "搬走的按内容找回，不在了的标为缺失。给出 --station、--label 时找到的每个记录都归该测站、用该标签；"
                 "给出 --kind 时只看该种记录。"));
             parser.addPositionalArgument(QStringLiteral("文件夹"), QStringLiteral("日志文件夹，例如 GPS_Data_LOG"));
             parser.addOptions({kStationOption, kKindOption, kLabelOption});
         },
         runScan},
        {QStringLiteral("list"), QStringLiteral("按测站、种类、日期和标签列出资料库中的记录"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(QStringLiteral(
                 "列出资料库中的记录，按开始时间排序。日期为 yyyy-MM-dd（本机时区的那一天），或带时区的 ISO 8601 时刻；"
                 "时间与 [--from, --to] 有交叠的记录都列出。时间以 UTC 输出。"));
             parser.addOptions({kStationOption, kKindOption, kFromOption, kToOption, kLabelOption, kTextOption});
         },
         runList},
        {QStringLiteral("add-measurement"), QStringLiteral("把测流文件的成果编入资料库"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(QStringLiteral(
                 "读测流窗口保存的测流文件，算出流量，作为该测站的一次测流编入资料库（同一文件再次加入时更新原记录），"
                 "并给出与测站当日关系曲线的偏离（%）。"));
             parser.addPositionalArgument(QStringLiteral("测流文件.json"), QStringLiteral("测流窗口保存的文件"));
             parser.addOptions({kStationOption, kWaterLevelOption});
         },
         runAddMeasurement},
        {QStringLiteral("measurements"), QStringLiteral("列出测站的测流成果"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(QStringLiteral("按时间列出测站的测流成果。"));
             parser.addOption(kStationOption);
         },
         runMeasurements},
        {QStringLiteral("sync"), QStringLiteral("与团队数据库（PostgreSQL）同步"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(QStringLiteral(
                 "与团队的 PostgreSQL 数据库同步：先取回别人的新记录（连同日志和测流文件），再送上本机的新记录，"
                 "输出送上和取回的数目。密码取自环境变量 PGPASSWORD，不写入任何文件。中途断开的同步下次接着做。"));
             parser.addOptions({kTeamOption, kFilesOption});
         },
         runSync},
        {QStringLiteral("conflicts"), QStringLiteral("列出同步冲突（本机和团队都改过的记录）"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(QStringLiteral("列出本机和团队都改过的记录，两个版本都给出。"));
         },
         runConflicts},
        {QStringLiteral("resolve"), QStringLiteral("解决同步冲突：保留本机或团队的版本"),
         [](QCommandLineParser& parser) {
             parser.setApplicationDescription(QStringLiteral(
                 "保留冲突记录的一个版本：ours 保留本机的（下次同步送上团队），theirs 改用团队的。"));
             parser.addPositionalArgument(QStringLiteral("uid"), QStringLiteral("记录的 uid"));
             parser.addOption(kKeepOption);
         },
         runResolve},
    };

    QString commandList;
    for (const Command& command : commands) commandList += QStringLiteral("\n  %1  %2").arg(command.name, command.summary);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("测站资料：水位流量关系与资料库。命令：") + commandList +
                                     QStringLiteral("\n每个命令的用法：norvik-station 命令 --help"));
    const QCommandLineOption catalogueOption(
        QStringLiteral("catalogue"),
        QStringLiteral("资料库文件（SQLite）；不给时用窗口的资料库 %1。").arg(norvik::Catalogue::defaultPath()),
        QStringLiteral("文件"));
    parser.addOption(catalogueOption);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("命令"), QStringLiteral("要执行的命令"), QStringLiteral("命令 [参数…]"));
    // Everything after the command is the command's own.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);

    QString helpCommand = QStringLiteral("norvik-station --help");
    const auto usage = [&](const QString& problem) {
        printError(problem + QStringLiteral("（用法见 %1）").arg(helpCommand));
        return kExitUsage;
    };
    if (!parser.parse(QCoreApplication::arguments())) return usage(parser.errorText());
    if (parser.isSet(versionOption)) parser.showVersion();
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        if (parser.isSet(helpOption)) showHelp(parser, {});
        return usage(QStringLiteral("缺少命令"));
    }
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const Command& candidate) { return candidate.name == positional.front(); });
    if (command == commands.end()) return usage(QStringLiteral("不认识的命令“%1”").arg(positional.front()));

    helpCommand = QStringLiteral("norvik-station %1 --help").arg(command->name);
    Invocation invocation{parser.value(catalogueOption), positional};
    QCommandLineParser commandParser;
    command->declare(commandParser);
    const QCommandLineOption commandHelp = commandParser.addHelpOption();
    QStringList commandArguments = positional;
    commandArguments.front() = QStringLiteral("norvik-station ") + command->name;
    if (!commandParser.parse(commandArguments)) return usage(commandParser.errorText());
    if (commandParser.isSet(commandHelp) || parser.isSet(helpOption)) showHelp(commandParser, command->name);

    Json result;
    try {
        result = command->run(commandParser, invocation);
    } catch (const UsageError& error) {
        return usage(error.text);
    } catch (const norvik::StationError& error) {
        printError(error.text());
        return kExitFailure;
    }
    if (!printJson(result)) {
        printError(QStringLiteral("无法写入标准输出"));
        return kExitFailure;
    }
    return 0;
}
