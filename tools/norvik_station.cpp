// norvik-station curve POINTS.csv [--exclude I,J,…] [--h0 H0]
//
// The station's record from the command line, for batch work and for
// checking by others: the same computations as the station's windows, JSON
// on standard output. Each command is one entry of the table in main(), with
// its own options; the options before the command (--catalogue) are the
// ones every command shares.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "measure/number_text.h"
#include "platform/translations.h"
#include "station/rating_curve.h"
#include "station/rating_points.h"
#include "station/station_error.h"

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

const QCommandLineOption kExcludeOption(QStringLiteral("exclude"),
                                        QStringLiteral("不参与定线的测点序号，逗号分隔，从 1 数起（文件第一行数据为 1）。"),
                                        QStringLiteral("I,J,…"));
const QCommandLineOption kZeroFlowOption(QStringLiteral("h0"),
                                         QStringLiteral("已知的零流量水位 H₀（米）；给出时只拟合 C 和 n。"),
                                         QStringLiteral("H0"));

Json runCurve(const QCommandLineParser& parser, const Invocation& invocation) {
    if (!invocation.catalogue.isEmpty()) {
        throw UsageError{QStringLiteral("curve 从测点文件定线，不用 --catalogue")};
    }
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) throw UsageError{QStringLiteral("curve 缺少测点文件")};
    if (files.size() > 1) throw UsageError{QStringLiteral("curve 只能给出一个测点文件")};
    norvik::RatingFitOptions options;
    if (parser.isSet(kZeroFlowOption)) {
        const auto zero = norvik::decimalNumber(parser.value(kZeroFlowOption));
        if (!zero) throw UsageError{QStringLiteral("--h0 的值“%1”不是数").arg(parser.value(kZeroFlowOption))};
        options.zeroFlowStage = zero;
    }
    std::vector<norvik::RatingPoint> points = norvik::readRatingPoints(files.front());
    if (parser.isSet(kExcludeOption)) {
        for (int index : excludedIndexes(parser.values(kExcludeOption).join(u','), int(points.size()))) {
            points[size_t(index - 1)].excluded = true;
            points[size_t(index - 1)].exclusionReason = QStringLiteral("用 --exclude 排除");
        }
    }
    return fitJson(norvik::fitRatingCurve(points, options));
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
             parser.addPositionalArgument(QStringLiteral("测点.csv"), QStringLiteral("测点文件"));
             parser.addOption(kExcludeOption);
             parser.addOption(kZeroFlowOption);
         },
         runCurve},
    };

    QString commandList;
    for (const Command& command : commands) commandList += QStringLiteral("\n  %1  %2").arg(command.name, command.summary);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("测站资料：水位流量关系与资料库。命令：") + commandList +
                                     QStringLiteral("\n每个命令的用法：norvik-station 命令 --help"));
    const QCommandLineOption catalogueOption(QStringLiteral("catalogue"), QStringLiteral("资料库文件（SQLite）。"),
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
