// norvik-export LOG.csv --to gpx|kml|geojson [-o OUT]
//
// Turns a recorded position log into a file GIS tools and GPS programs open,
// for batch work without the window, with the marks made during the log from
// the marks file beside it. The log itself is only read.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

#include "platform/terminal_text.h"
#include "record/track_export.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void printError(const QString& text) {
    std::fprintf(stderr, "norvik-export: %s\n", norvik::terminalSafe(text).toLocal8Bit().constData());
}

int usage(const QString& problem) {
    printError(problem + QStringLiteral("；用法：norvik-export 位置记录.csv --to gpx|kml|geojson [-o 输出文件]"));
    return kExitUsage;
}

const QString kHelp = QStringLiteral(
    "用法：norvik-export 位置记录.csv --to gpx|kml|geojson [-o 输出文件]\n"
    "\n"
    "把记录的位置记录转成 GPX 1.1、KML 或 GeoJSON（UTF-8，WGS-84，带符号的坐标，UTC 时间），\n"
    "写到标准输出或输出文件；记录时所加的标记（同一文件夹的 Marks.csv）一并导出。位置记录只读不写。\n"
    "\n"
    "选项：\n"
    "  --to 格式         gpx、kml 或 geojson\n"
    "  -o 输出文件       写到这个文件（整个写完才替换），不给则写到标准输出\n"
    "  -h, --help        显示本帮助\n"
    "  -v, --version     显示版本\n"
    "\n"
    "退出状态：0 成功；1 文件无法读取或写入；2 参数有误。\n");

struct Arguments {
    QString log;
    QString format;
    QString output;
    bool help = false;
    bool version = false;
};

// Returns an empty problem when the arguments are complete.
QString parseArguments(const QStringList& arguments, Arguments& parsed) {
    const QCommandLineOption to(QStringLiteral("to"), {}, QStringLiteral("格式"));
    const QCommandLineOption output(QStringLiteral("o"), {}, QStringLiteral("输出文件"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({to, output, help, version});
    if (!parser.parse(arguments)) {
        for (const QString& unknown : parser.unknownOptionNames()) {
            return QStringLiteral("不认识的选项 %1%2").arg(unknown.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                                         unknown);
        }
        for (const QString& name : {QStringLiteral("--to"), QStringLiteral("-o")}) {
            if (arguments.size() > 1 && arguments.back() == name) return QStringLiteral("%1 后面缺少参数").arg(name);
        }
        return parser.errorText();
    }
    parsed.help = parser.isSet(help);
    parsed.version = parser.isSet(version);
    if (parsed.help || parsed.version) return {};
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) return QStringLiteral("只能给出一个位置记录文件");
    parsed.log = files.value(0);
    // As before, a repeated option counts with its last value.
    parsed.format = parser.values(to).value(parser.values(to).size() - 1);
    parsed.output = parser.values(output).value(parser.values(output).size() - 1);
    if (parsed.log.isEmpty()) return QStringLiteral("缺少位置记录文件");
    if (parsed.format.isEmpty()) return QStringLiteral("缺少 --to");
    return {};
}

bool samePath(const QString& a, const QString& b) {
    const QString first = QFileInfo(a).canonicalFilePath();
    return !first.isEmpty() && first == QFileInfo(b).canonicalFilePath();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);

    Arguments arguments;
    const QString problem = parseArguments(QCoreApplication::arguments(), arguments);
    if (!problem.isEmpty()) return usage(problem);
    if (arguments.help) {
        std::fputs(kHelp.toUtf8().constData(), stdout);
        return 0;
    }
    if (arguments.version) {
        std::printf("norvik-export %s\n", NORVIK_VERSION);
        return 0;
    }
    const auto format = norvik::exportFormatNamed(arguments.format);
    if (!format) return usage(QStringLiteral("不支持的格式 %1").arg(arguments.format));
    if (!arguments.output.isEmpty() && samePath(arguments.output, arguments.log)) {
        return usage(QStringLiteral("输出文件不能是位置记录文件本身"));
    }

    const norvik::Settings settings =
        norvik::Settings::load(QCoreApplication::applicationDirPath() + QStringLiteral("/norvik.ini"));
    // The log passes through fix by fix: its points wait in a temporary file
    // until the document, whose head needs the whole track, is written.
    norvik::TrackExportWriter writer(*format, norvik::logExportName(arguments.log), true,
                                     norvik::TrackExportWriter::Spill::TemporaryFile);
    const norvik::LogExportReading exported = norvik::readLogForExport(arguments.log, settings, writer);
    if (!exported.outcome) {
        printError(QStringLiteral("无法读取 %1：%2").arg(arguments.log, exported.outcome.error));
        return kExitFailure;
    }
    if (!exported.skipped.empty()) {
        printError(QStringLiteral("跳过了 %1 行无法读取的数据").arg(exported.skipped.size()));
        for (const norvik::SkippedRow& row : exported.skipped) {
            printError(QStringLiteral("  第 %1 行：%2").arg(row.line).arg(row.reason));
        }
    }
    for (const QString& warning : exported.warnings) printError(warning);

    if (arguments.output.isEmpty()) {
        QFile standardOutput;
        const bool written = standardOutput.open(stdout, QIODevice::WriteOnly) &&
                             writer.write(standardOutput, exported.marks).ok && standardOutput.flush();
        if (!written || std::fflush(stdout) != 0) {
            printError(QStringLiteral("无法写入标准输出"));
            return kExitFailure;
        }
        return 0;
    }
    // Whole or not at all: an export cut short must not pass for a good one.
    QSaveFile file(arguments.output);
    norvik::FileOutcome saved = norvik::FileOutcome::success();
    if (!file.open(QIODevice::WriteOnly)) {
        saved = norvik::FileOutcome::failure(file.errorString());
    } else {
        saved = writer.write(file, exported.marks);
        if (saved && !file.commit()) saved = norvik::FileOutcome::failure(file.errorString());
    }
    if (!saved) {
        printError(QStringLiteral("无法写入 %1：%2").arg(arguments.output, saved.error));
        return kExitFailure;
    }
    return 0;
}
