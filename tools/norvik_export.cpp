// norvik-export LOG.csv --to gpx|kml|geojson [-o OUT]
//
// Turns a recorded position log into a file GIS tools and GPS programs open,
// for batch work without the window, with the marks made during the log from
// the marks file beside it. The log itself is only read.
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

#include "record/track_export.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void printError(const QString& text) {
    std::fprintf(stderr, "norvik-export: %s\n", text.toLocal8Bit().constData());
}

int usage(const QString& problem) {
    printError(problem + QStringLiteral("；用法：norvik-export 位置记录.csv --to gpx|kml|geojson [-o 输出文件]"));
    return kExitUsage;
}

struct Arguments {
    QString log;
    QString format;
    QString output;
};

// Returns an empty problem when the arguments are complete.
QString parseArguments(const QStringList& arguments, Arguments& parsed) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QStringLiteral("--to") || argument == QStringLiteral("-o")) {
            if (i + 1 >= arguments.size()) return QStringLiteral("%1 后面缺少参数").arg(argument);
            (argument == QStringLiteral("--to") ? parsed.format : parsed.output) = arguments[++i];
        } else if (argument.startsWith(QStringLiteral("--to="))) {
            parsed.format = argument.mid(5);
        } else if (argument.startsWith(u'-') && argument != QStringLiteral("-")) {
            return QStringLiteral("不认识的选项 %1").arg(argument);
        } else if (parsed.log.isEmpty()) {
            parsed.log = argument;
        } else {
            return QStringLiteral("只能给出一个位置记录文件");
        }
    }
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
    const auto format = norvik::exportFormatNamed(arguments.format);
    if (!format) return usage(QStringLiteral("不支持的格式 %1").arg(arguments.format));
    if (!arguments.output.isEmpty() && samePath(arguments.output, arguments.log)) {
        return usage(QStringLiteral("输出文件不能是位置记录文件本身"));
    }

    const norvik::Settings settings =
        norvik::Settings::load(QCoreApplication::applicationDirPath() + QStringLiteral("/norvik.ini"));
    const norvik::LogExport exported = norvik::exportLog(arguments.log, *format, settings);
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
        const QByteArray& document = exported.document;
        const bool written = std::fwrite(document.constData(), 1, static_cast<size_t>(document.size()), stdout) ==
                             static_cast<size_t>(document.size());
        if (!written || std::fflush(stdout) != 0) {
            printError(QStringLiteral("无法写入标准输出"));
            return kExitFailure;
        }
        return 0;
    }
    // Whole or not at all: an export cut short must not pass for a good one.
    const norvik::FileOutcome saved = norvik::saveExport(arguments.output, exported.document);
    if (!saved) {
        printError(QStringLiteral("无法写入 %1：%2").arg(arguments.output, saved.error));
        return kExitFailure;
    }
    return 0;
}
