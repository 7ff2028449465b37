// norvik-discharge --middle LAT1,LON1,LAT2,LON2 --upper M --lower M
//                  --sounding LOG.csv --float LOG.csv [--float LOG.csv …] [options]
// norvik-discharge MEASUREMENT.json
//
// The discharge by the float method from recorded logs, or from a measurement
// saved by the window, printed as one JSON object; its warnings also go to
// standard error, one a line. The same computation as the 测流 window, for
// batch work and for checking by others.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include "measure/number_text.h"
#include "platform/terminal_text.h"
#include "survey/measurement_check.h"
#include "survey/measurement_file.h"
#include "survey/position_track.h"
#include "survey/survey_error.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What a wrong argument is: the user's to fix, exit status 2.
class UsageError : public norvik::TextError {
public:
    using TextError::TextError;
};

void printError(const QString& text) {
    std::fprintf(stderr, "norvik-discharge: %s\n", norvik::terminalSafe(text).toUtf8().constData());
}

const QString kUsage = QStringLiteral(
    "用法：norvik-discharge --middle 纬度1,经度1,纬度2,经度2 --upper 米 --lower 米 --sounding 测深记录.csv "
    "--float 浮标记录.csv [--float …] [选项]\n"
    "      norvik-discharge 测流文件.json\n");

const QString kHelp = kUsage + QStringLiteral(
    "\n"
    "按浮标法（流速面积法，中断面法）由位置记录计算流量，或重算测流窗口保存的测流文件，\n"
    "结果以一个 JSON 对象写到标准输出；提示另外逐行写到标准错误。\n"
    "\n"
    "选项：\n"
    "  --middle 纬度1,经度1,纬度2,经度2   中断面两端点（WGS-84 十进制度，南纬西经为负，先写起点距起算的岸）\n"
    "  --upper 米                          上断面到中断面的距离\n"
    "  --lower 米                          下断面到中断面的距离\n"
    "  --sounding 文件                      测深的位置记录\n"
    "  --float 文件                         一个浮标的位置记录，可给多次；一个记录中可有多次过断面\n"
    "  --coefficient K                      浮标系数，0.5–1.0（默认 0.85）\n"
    "  --bank-coefficient K                 两岸的边岸系数，0.5–1.0（默认 0.70：斜坡岸边 0.67–0.75，陡岸 0.80，\n"
    "                                       光滑陡岸 0.90，死水边 0.60）\n"
    "  --bank-coefficients K1,K2            起点岸和对岸各自的边岸系数\n"
    "  --interpolation monotone|linear      浮标之间水面流速的插值：单调三次（默认）或线性\n"
    "  --edge1 起点距[,水深]                起点岸的水边（水深默认 0）；不给则以测深断面的端点为水边\n"
    "  --edge2 起点距[,水深]                对岸的水边\n"
    "  --band 米                            离中断面多远的测深点算入断面（默认为上下断面中较近者距离的一半，至少 5 米）\n"
    "  --bin 米                             测深点按起点距分组的宽度（默认 1）\n"
    "  -h, --help                           显示本帮助\n"
    "  -v, --version                        显示版本\n"
    "\n"
    "退出状态：0 成功；1 文件无法读取、没有有效浮标等无法算出流量；2 参数有误。\n");

struct Options {
    QCommandLineOption middle{QStringLiteral("middle"), {}, QStringLiteral("纬度1,经度1,纬度2,经度2")};
    QCommandLineOption upper{QStringLiteral("upper"), {}, QStringLiteral("米")};
    QCommandLineOption lower{QStringLiteral("lower"), {}, QStringLiteral("米")};
    QCommandLineOption sounding{QStringLiteral("sounding"), {}, QStringLiteral("文件")};
    QCommandLineOption floats{QStringLiteral("float"), {}, QStringLiteral("文件")};
    QCommandLineOption coefficient{QStringLiteral("coefficient"), {}, QStringLiteral("K")};
    QCommandLineOption bankCoefficient{QStringLiteral("bank-coefficient"), {}, QStringLiteral("K")};
    QCommandLineOption bankCoefficients{QStringLiteral("bank-coefficients"), {}, QStringLiteral("K1,K2")};
    QCommandLineOption interpolation{QStringLiteral("interpolation"), {}, QStringLiteral("monotone|linear")};
    QCommandLineOption edge1{QStringLiteral("edge1"), {}, QStringLiteral("起点距[,水深]")};
    QCommandLineOption edge2{QStringLiteral("edge2"), {}, QStringLiteral("起点距[,水深]")};
    QCommandLineOption band{QStringLiteral("band"), {}, QStringLiteral("米")};
    QCommandLineOption bin{QStringLiteral("bin"), {}, QStringLiteral("米")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, {}};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")}, {}};

    std::vector<const QCommandLineOption*> withValues() const {
        return {&middle, &upper, &lower, &sounding, &floats, &coefficient, &bankCoefficient, &bankCoefficients,
                &interpolation, &edge1, &edge2, &band, &bin};
    }
};

// The parser's own complaint, in the words of ours.
QString parseProblem(const QCommandLineParser& parser, const Options& options, const QStringList& arguments) {
    for (const QString& unknown : parser.unknownOptionNames()) {
        const QString dashed = (unknown.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + unknown;
        return QStringLiteral("不认识的选项 %1").arg(dashed);
    }
    for (const QCommandLineOption* option : options.withValues()) {
        const QString name = QStringLiteral("--") + option->names().front();
        if (!arguments.isEmpty() && arguments.back() == name) return QStringLiteral("%1 后面缺少参数").arg(name);
    }
    return parser.errorText();
}

double number(const QString& option, const QString& text, QString (*check)(double, const QString&)) {
    const auto value = norvik::decimalNumber(text);
    if (!value) throw UsageError(QStringLiteral("%1 的值“%2”不是数").arg(option, text));
    const QString problem = check(*value, option);
    if (!problem.isEmpty()) throw UsageError(problem);
    return *value;
}

QString single(const QCommandLineParser& parser, const QCommandLineOption& option) {
    const QStringList values = parser.values(option);
    if (values.size() > 1) throw UsageError(QStringLiteral("--%1 只能给出一次").arg(option.names().front()));
    return values.value(0);
}

norvik::WaterEdge edgeFrom(const QString& option, const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() > 2) throw UsageError(QStringLiteral("%1 要一个或两个数：起点距[,水深]").arg(option));
    norvik::WaterEdge edge;
    edge.startDistance = number(option + QStringLiteral(" 的起点距"), parts[0], norvik::edgeDistanceProblem);
    if (parts.size() == 2) edge.depth = number(option + QStringLiteral(" 的水深"), parts[1], norvik::edgeDepthProblem);
    return edge;
}

// The measurement the options describe, without its logs: every number
// checked before any file is read.
norvik::Measurement measurementFrom(const QCommandLineParser& parser, const Options& options) {
    norvik::Measurement measurement;
    const QStringList corners = single(parser, options.middle).split(u',');
    if (corners.size() != 4) throw UsageError(QStringLiteral("--middle 要四个数：纬度1,经度1,纬度2,经度2"));
    measurement.section = {
        {number(QStringLiteral("--middle 的纬度1"), corners[0], norvik::latitudeProblem),
         number(QStringLiteral("--middle 的经度1"), corners[1], norvik::longitudeProblem)},
        {number(QStringLiteral("--middle 的纬度2"), corners[2], norvik::latitudeProblem),
         number(QStringLiteral("--middle 的经度2"), corners[3], norvik::longitudeProblem)},
        number(QStringLiteral("--upper"), single(parser, options.upper), norvik::lineDistanceProblem),
        number(QStringLiteral("--lower"), single(parser, options.lower), norvik::lineDistanceProblem)};
    norvik::DischargeOptions& discharge = measurement.options;
    if (parser.isSet(options.coefficient)) {
        discharge.floatCoefficient =
            number(QStringLiteral("--coefficient"), single(parser, options.coefficient), norvik::coefficientProblem);
    }
    if (parser.isSet(options.bankCoefficient) && parser.isSet(options.bankCoefficients)) {
        throw UsageError(QStringLiteral("--bank-coefficient 和 --bank-coefficients 只能给出一个"));
    }
    if (parser.isSet(options.bankCoefficient)) {
        const double both = number(QStringLiteral("--bank-coefficient"), single(parser, options.bankCoefficient),
                                   norvik::coefficientProblem);
        discharge.bankCoefficients = {both, both};
    }
    if (parser.isSet(options.bankCoefficients)) {
        const QStringList pair = single(parser, options.bankCoefficients).split(u',');
        if (pair.size() != 2) throw UsageError(QStringLiteral("--bank-coefficients 要两个数：起点岸,对岸"));
        discharge.bankCoefficients = {
            number(QStringLiteral("--bank-coefficients 的起点岸系数"), pair[0], norvik::coefficientProblem),
            number(QStringLiteral("--bank-coefficients 的对岸系数"), pair[1], norvik::coefficientProblem)};
    }
    if (parser.isSet(options.interpolation)) {
        const QString kind = single(parser, options.interpolation);
        if (kind != u"monotone" && kind != u"linear") {
            throw UsageError(QStringLiteral("--interpolation 只能是 monotone 或 linear，不是“%1”").arg(kind));
        }
        discharge.interpolation = kind == u"linear" ? norvik::Interpolation::Linear : norvik::Interpolation::Monotone;
    }
    if (parser.isSet(options.edge1)) measurement.firstEdge = edgeFrom(QStringLiteral("--edge1"), single(parser, options.edge1));
    if (parser.isSet(options.edge2)) measurement.secondEdge = edgeFrom(QStringLiteral("--edge2"), single(parser, options.edge2));
    if (parser.isSet(options.band)) {
        measurement.band = number(QStringLiteral("--band"), single(parser, options.band), norvik::bandProblem);
    }
    if (parser.isSet(options.bin)) {
        measurement.bin = number(QStringLiteral("--bin"), single(parser, options.bin), norvik::binProblem);
    }
    single(parser, options.sounding);
    return measurement;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVIK_VERSION));

    Options options;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(options.help);
    parser.addOption(options.version);
    for (const QCommandLineOption* option : options.withValues()) parser.addOption(*option);
    const QStringList arguments = QCoreApplication::arguments();
    // One line: what is wrong, and where the usage is.
    auto usage = [](const QString& problem) {
        printError(problem + QStringLiteral("（用法见 norvik-discharge --help）"));
        return kExitUsage;
    };
    if (!parser.parse(arguments)) return usage(parseProblem(parser, options, arguments));
    if (parser.isSet(options.help)) {
        std::fputs(kHelp.toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(options.version)) {
        std::printf("norvik-discharge %s\n", NORVIK_VERSION);
        return 0;
    }

    norvik::Measurement measurement;
    const QStringList files = parser.positionalArguments();
    try {
        if (files.size() > 1) throw UsageError(QStringLiteral("只能给出一个测流文件"));
        bool anyOption = false;
        for (const QCommandLineOption* option : options.withValues()) anyOption = anyOption || parser.isSet(*option);
        if (!files.isEmpty()) {
            if (anyOption) throw UsageError(QStringLiteral("给出测流文件时不能再给其他选项"));
        } else {
            for (const QCommandLineOption* option : {&options.middle, &options.upper, &options.lower, &options.sounding,
                                                     &options.floats}) {
                if (!parser.isSet(*option)) throw UsageError(QStringLiteral("缺少 --%1").arg(option->names().front()));
            }
            measurement = measurementFrom(parser, options);
        }
    } catch (const UsageError& error) {
        return usage(error.text());
    }

    // The logs' date and time formats are the deployment's, beside the program.
    const norvik::Settings settings =
        norvik::Settings::load(QCoreApplication::applicationDirPath() + QStringLiteral("/norvik.ini"));
    norvik::MeasurementResult result;
    try {
        if (files.isEmpty()) {
            measurement.sounding = norvik::trackFromPositionLog(parser.value(options.sounding), settings);
            for (const QString& path : parser.values(options.floats)) {
                measurement.floats.push_back(norvik::trackFromPositionLog(path, settings));
            }
        } else {
            measurement = norvik::loadMeasurement(files.front());
        }
        result = norvik::computeMeasurement(measurement);
    } catch (const norvik::SurveyError& error) {
        printError(error.text());
        return kExitFailure;
    }
    if (!result.discharge) {
        printError(result.problem);
        return kExitFailure;
    }
    for (const norvik::MeasurementWarning& warning : result.warnings) {
        printError(QStringLiteral("提示 [%1] %2").arg(warning.code, warning.text));
    }
    const std::string text =
        norvik::resultsJson(measurement, result).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
        "\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        printError(QStringLiteral("无法写入标准输出"));
        return kExitFailure;
    }
    return 0;
}
