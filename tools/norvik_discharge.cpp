// norvik-discharge --middle LAT1,LON1,LAT2,LON2 --upper M --lower M
//                  --sounding LOG.csv --float LOG.csv [--float LOG.csv …]
//                  [--coefficient K] [--band M] [--bin M]
// norvik-discharge MEASUREMENT.json
//
// The discharge by the float method from recorded logs, or from a measurement
// saved by the window, printed as one JSON object. The same computation as
// the 测流 window, for batch work and for checking by others.
#include <QCoreApplication>
#include <QStringList>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "measure/number_text.h"
#include "survey/measurement_file.h"
#include "survey/position_track.h"
#include "survey/survey_error.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void printError(const QString& text) { std::fprintf(stderr, "norvik-discharge: %s\n", text.toUtf8().constData()); }

int usage(const QString& problem) {
    printError(problem +
               QStringLiteral("；用法：norvik-discharge --middle 纬度1,经度1,纬度2,经度2 --upper 米 --lower 米 "
                              "--sounding 测深记录.csv --float 浮标记录.csv [--float …] [--coefficient K] "
                              "[--band 米] [--bin 米]，或 norvik-discharge 测流文件.json"));
    return kExitUsage;
}

struct Arguments {
    QString measurementFile;
    std::optional<QString> middle, upper, lower, sounding, coefficient, band, bin;
    QStringList floats;
};

// Returns an empty problem when the arguments can be used.
QString parseArguments(const QStringList& arguments, Arguments& parsed) {
    const QStringList valueOptions{QStringLiteral("--middle"), QStringLiteral("--upper"),
                                   QStringLiteral("--lower"),  QStringLiteral("--sounding"),
                                   QStringLiteral("--float"),  QStringLiteral("--coefficient"),
                                   QStringLiteral("--band"),   QStringLiteral("--bin")};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString option = arguments[i];
        QString value;
        if (option.startsWith(QStringLiteral("--"))) {
            const qsizetype equals = option.indexOf(u'=');
            if (equals > 0) {
                value = option.mid(equals + 1);
                option.truncate(equals);
            } else if (valueOptions.contains(option)) {
                if (i + 1 >= arguments.size()) return QStringLiteral("%1 后面缺少参数").arg(option);
                value = arguments[++i];
            }
            if (!valueOptions.contains(option)) return QStringLiteral("不认识的选项 %1").arg(option);
            if (option == u"--float") {
                parsed.floats << value;
                continue;
            }
            std::optional<QString>& slot = option == u"--middle"        ? parsed.middle
                                           : option == u"--upper"       ? parsed.upper
                                           : option == u"--lower"       ? parsed.lower
                                           : option == u"--sounding"    ? parsed.sounding
                                           : option == u"--coefficient" ? parsed.coefficient
                                           : option == u"--band"        ? parsed.band
                                                                        : parsed.bin;
            if (slot) return QStringLiteral("%1 只能给出一次").arg(option);
            slot = value;
        } else if (parsed.measurementFile.isEmpty()) {
            parsed.measurementFile = option;
        } else {
            return QStringLiteral("只能给出一个测流文件");
        }
    }
    const bool anyOption = parsed.middle || parsed.upper || parsed.lower || parsed.sounding || parsed.coefficient ||
                           parsed.band || parsed.bin || !parsed.floats.isEmpty();
    if (!parsed.measurementFile.isEmpty()) {
        return anyOption ? QStringLiteral("给出测流文件时不能再给其他选项") : QString();
    }
    if (!parsed.middle) return QStringLiteral("缺少 --middle");
    if (!parsed.upper) return QStringLiteral("缺少 --upper");
    if (!parsed.lower) return QStringLiteral("缺少 --lower");
    if (!parsed.sounding) return QStringLiteral("缺少 --sounding");
    if (parsed.floats.isEmpty()) return QStringLiteral("缺少 --float");
    return {};
}

double number(const QString& option, const QString& text) {
    const auto value = norvik::decimalNumber(text);
    if (!value) throw norvik::SurveyError(QStringLiteral("%1 的值“%2”不是数").arg(option, text));
    return *value;
}

norvik::Measurement measurementFrom(const Arguments& arguments, const norvik::Settings& settings) {
    norvik::Measurement measurement;
    const QStringList corners = arguments.middle->split(u',');
    if (corners.size() != 4) {
        throw norvik::SurveyError(QStringLiteral("--middle 要四个数：纬度1,经度1,纬度2,经度2"));
    }
    std::array<double, 4> degrees{};
    for (int i = 0; i < 4; ++i) degrees[i] = number(QStringLiteral("--middle"), corners[i]);
    for (int i = 0; i < 4; i += 2) {
        if (std::abs(degrees[i]) > 90 || std::abs(degrees[i + 1]) > 180) {
            throw norvik::SurveyError(QStringLiteral("--middle 的坐标超出范围：纬度在 ±90 以内，经度在 ±180 以内"));
        }
    }
    measurement.section = {{degrees[0], degrees[1]},
                           {degrees[2], degrees[3]},
                           number(QStringLiteral("--upper"), *arguments.upper),
                           number(QStringLiteral("--lower"), *arguments.lower)};
    if (arguments.coefficient) {
        measurement.options.floatCoefficient = number(QStringLiteral("--coefficient"), *arguments.coefficient);
    }
    if (arguments.band) measurement.band = number(QStringLiteral("--band"), *arguments.band);
    if (arguments.bin) measurement.bin = number(QStringLiteral("--bin"), *arguments.bin);
    measurement.sounding = norvik::trackFromPositionLog(*arguments.sounding, settings);
    for (const QString& path : arguments.floats) {
        measurement.floats.push_back(norvik::trackFromPositionLog(path, settings));
    }
    return measurement;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);

    Arguments arguments;
    const QString problem = parseArguments(QCoreApplication::arguments(), arguments);
    if (!problem.isEmpty()) return usage(problem);

    // The logs' date and time formats are the deployment's, beside the program.
    const norvik::Settings settings =
        norvik::Settings::load(QCoreApplication::applicationDirPath() + QStringLiteral("/norvik.ini"));
    norvik::MeasurementResult result;
    try {
        const norvik::Measurement measurement = arguments.measurementFile.isEmpty()
                                                    ? measurementFrom(arguments, settings)
                                                    : norvik::loadMeasurement(arguments.measurementFile);
        result = norvik::computeMeasurement(measurement);
    } catch (const norvik::SurveyError& error) {
        printError(error.text());
        return kExitFailure;
    }
    if (!result.discharge) {
        printError(result.problem);
        return kExitFailure;
    }
    const std::string text =
        norvik::resultsJson(result).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        printError(QStringLiteral("无法写入标准输出"));
        return kExitFailure;
    }
    return 0;
}
