#include "app/survey/discharge_report.h"

#include <QChart>
#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

#include "platform/fonts.h"
#include "app/survey/discharge_charts.h"

namespace norvik {

namespace {

const QColor kValid(200, 60, 40);
const QColor kInvalid(150, 150, 150);
const QColor kSounding(40, 150, 80);

QString number(double value, int decimals) { return QString::number(value, 'f', decimals); }
QString optionalNumber(const std::optional<double>& value, int decimals) {
    return value ? number(*value, decimals) : QStringLiteral("—");
}

QFont pointFont(double points, bool bold = false) {
    QFont font = windowFont(12);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The extent of the map along one axis, never empty.
struct Range {
    double low = 0;
    double high = 1;
    void include(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    double span() const { return high > low ? high - low : 1; }
};

void drawTextLines(QPainter& painter, const QRectF& area, const QStringList& lines) {
    const QFontMetricsF metrics(painter.font());
    double y = area.top();
    for (const QString& line : lines) {
        painter.drawText(QRectF(area.left(), y, area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += metrics.height() * 1.15;
    }
}

// A table of rows in columns of the given widths (shares of the area's width).
double drawTable(QPainter& painter, const QRectF& area, const QStringList& header, const std::vector<QStringList>& rows,
                 const std::vector<double>& shares) {
    const QFontMetricsF metrics(painter.font());
    const double rowHeight = metrics.height() * 1.2;
    double y = area.top();
    auto drawRow = [&](const QStringList& cells, bool bold) {
        QFont font = painter.font();
        font.setBold(bold);
        painter.setFont(font);
        double x = area.left();
        for (int i = 0; i < cells.size() && i < static_cast<int>(shares.size()); ++i) {
            const double width = shares[i] * area.width();
            painter.drawText(QRectF(x + 2, y, width - 4, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetricsF(font).elidedText(cells[i], Qt::ElideMiddle, width - 4));
            x += width;
        }
        font.setBold(false);
        painter.setFont(font);
        y += rowHeight;
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    };
    painter.setPen(QPen(Qt::black, 0));
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    drawRow(header, true);
    for (const QStringList& row : rows) drawRow(row, false);
    return y;
}

}  // namespace

QString methodText(const DischargeOptions& options) {
    if (options.method == EdgeMethod::Legacy) {
        return QStringLiteral("旧版岸边算法：水边流速为最近浮标的 %1 倍，线性插值").arg(number(options.edgeCoefficient, 2));
    }
    return QStringLiteral("边岸系数：起点岸 %1，对岸 %2    流速插值：%3")
        .arg(number(options.bankCoefficients[0], 2), number(options.bankCoefficients[1], 2),
             options.interpolation == Interpolation::Linear ? QStringLiteral("线性") : QStringLiteral("单调三次"));
}

QString uncertaintyText(const std::optional<Uncertainty>& uncertainty) {
    if (!uncertainty) return {};
    return QStringLiteral("± %1%（95%）").arg(number(uncertainty->percent, 1));
}

QString uncertaintyComponentsText(const Uncertainty& u) {
    return QStringLiteral("不确定度分量（95%）：水面宽 %1%  水深 %2%  浮标流速 %3%  浮标条数 %4%  浮标系数 %5%  计时 %6%")
        .arg(number(u.width, 1), number(u.depth, 1), number(u.velocity, 1), number(u.verticals, 1),
             number(u.coefficient, 1), number(u.timing, 1));
}

QString clockText(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000), Qt::UTC)
        .addSecs(8 * 3600)
        .toString(QStringLiteral("HH:mm:ss"));
}

QString usedPartText(const FloatRun& run) {
    if (!run.firstFixTime || !run.lastFixTime) return QStringLiteral("—");
    return QStringLiteral("%1–%2").arg(clockText(*run.firstFixTime), clockText(*run.lastFixTime));
}

QString rowsText(const SoundingRows& rows) {
    QString text = QStringLiteral("共 %1 行，用了 %2 行").arg(rows.total).arg(rows.used);
    if (rows.unread) text += QStringLiteral("，无法读取 %1 行").arg(rows.unread);
    if (rows.withoutDepth) text += QStringLiteral("，没有水深 %1 行").arg(rows.withoutDepth);
    if (rows.refusedDepth) text += QStringLiteral("，水深不可用 %1 行").arg(rows.refusedDepth);
    if (rows.outsideBand) text += QStringLiteral("，在带宽以外 %1 行").arg(rows.outsideBand);
    if (!rows.firstProblems.empty()) {
        QStringList named;
        for (const SkippedRow& row : rows.firstProblems) {
            named << (row.line > 0 ? QStringLiteral("第 %1 行：%2").arg(row.line).arg(row.reason) : row.reason);
        }
        text += QStringLiteral("（%1）").arg(named.join(QStringLiteral("；")));
    }
    return text;
}

QString warningText(const MeasurementWarning& warning) {
    return QStringLiteral("[%1] %2").arg(warning.code, warning.text);
}

void drawSectionMap(QPainter& painter, const QRectF& area, const Measurement& measurement,
                    const MeasurementResult& result) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, QColor(250, 250, 245));
    painter.setPen(QPen(Qt::black, 0));
    painter.drawRect(area);
    if (!result.section) {
        painter.restore();
        return;
    }
    const SectionGeometry& section = *result.section;
    std::vector<std::vector<PlanePoint>> lines;
    for (const double offset : {section.upperOffset(), 0.0, section.lowerOffset()}) {
        const auto ends = section.lineEnds(offset);
        lines.push_back({section.toPlane(ends[0]), section.toPlane(ends[1])});
    }
    auto planeTrack = [&](const SurveyTrack& track, std::size_t first, std::size_t last) {
        std::vector<PlanePoint> points;
        for (std::size_t i = first; i <= last && i < track.fixes.size(); ++i) {
            points.push_back(section.toPlane(track.fixes[i]));
        }
        return points;
    };
    // Each run as the part of its log it used; a log with no passage whole, faint.
    struct Drawn {
        std::vector<PlanePoint> points;
        bool valid = false;
        bool whole = false;
    };
    std::vector<Drawn> floats;
    for (const FloatRun& run : result.floats) {
        if (run.track < 0 || run.track >= static_cast<int>(measurement.floats.size())) continue;
        const SurveyTrack& track = measurement.floats[static_cast<std::size_t>(run.track)];
        floats.push_back({planeTrack(track, run.firstFix, run.lastFix), run.valid, run.passage == 0});
    }
    const std::vector<PlanePoint> sounding =
        measurement.useTable ? std::vector<PlanePoint>{}
                             : planeTrack(measurement.sounding, 0, measurement.sounding.fixes.size());

    // The sections decide the view; tracks reaching far beyond are clipped.
    Range east, north;
    east.low = east.high = lines[0][0].east;
    north.low = north.high = lines[0][0].north;
    for (const auto& line : lines) {
        for (const PlanePoint& point : line) {
            east.include(point.east);
            north.include(point.north);
        }
    }
    const double margin = std::max(east.span(), north.span()) * 0.12;
    const QRectF inner = area.adjusted(4, 4, -4, -4);
    const double scale =
        std::min(inner.width() / (east.span() + 2 * margin), inner.height() / (north.span() + 2 * margin));
    const QPointF centre = inner.center();
    const double midEast = (east.low + east.high) / 2, midNorth = (north.low + north.high) / 2;
    auto toPixel = [&](PlanePoint point) {
        return QPointF(centre.x() + (point.east - midEast) * scale, centre.y() - (point.north - midNorth) * scale);
    };
    auto polyline = [&](const std::vector<PlanePoint>& points) {
        QPolygonF polygon;
        for (const PlanePoint& point : points) polygon << toPixel(point);
        painter.drawPolyline(polygon);
    };
    painter.setClipRect(area);
    const double pen = std::max(1.0, area.width() / 400);
    painter.setPen(QPen(kSounding, pen));
    polyline(sounding);
    for (const Drawn& run : floats) {
        painter.setPen(QPen(run.valid ? kValid : kInvalid, run.whole ? pen / 2 : pen,
                            run.whole ? Qt::DotLine : Qt::SolidLine));
        polyline(run.points);
    }
    const QString names[] = {QStringLiteral("上断面"), QStringLiteral("中断面"), QStringLiteral("下断面")};
    for (int i = 0; i < 3; ++i) {
        painter.setPen(QPen(i == 1 ? Qt::black : Qt::darkBlue, pen * 1.5, i == 1 ? Qt::SolidLine : Qt::DashLine));
        polyline(lines[i]);
        painter.setPen(Qt::black);
        painter.drawText(toPixel(lines[i][1]) + QPointF(pen * 3, 0), names[i]);
    }
    painter.setBrush(Qt::black);
    painter.drawEllipse(toPixel(lines[1][0]), pen * 3, pen * 3);
    painter.drawText(toPixel(lines[1][0]) + QPointF(pen * 4, -pen * 4), QStringLiteral("起点"));
    painter.restore();
}

QByteArray verticalsCsv(const MeasurementResult& result) {
    QString text = QStringLiteral("起点距(米),水深(米),水面流速(米/秒),部分面积(平方米),部分流量(立方米/秒)\r\n");
    if (result.discharge) {
        const Discharge& discharge = *result.discharge;
        for (std::size_t i = 0; i < discharge.verticals.size(); ++i) {
            const VerticalResult& vertical = discharge.verticals[i];
            QStringList cells{number(vertical.startDistance, 2), number(vertical.depth, 2),
                              vertical.velocity ? number(*vertical.velocity, 3) : QString()};
            if (i < discharge.parts.size()) {
                cells << number(discharge.parts[i].area, 3) << number(discharge.parts[i].discharge, 3);
            } else {
                cells << QString() << QString();
            }
            text += cells.join(u',') + QStringLiteral("\r\n");
        }
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString writeVerticalsCsv(const QString& path, const MeasurementResult& result) {
    QSaveFile file(path);
    const QByteArray bytes = verticalsCsv(result);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return file.errorString();
    }
    return {};
}

QString writeReportPdf(const QString& path, const Measurement& measurement, const MeasurementResult& result) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("浮标法测流成果 %1").arg(measurement.name));
        writer.setCreator(QStringLiteral("Norvik"));
        QPainter painter(&writer);
        if (!painter.isActive()) return QStringLiteral("无法生成 PDF");
        const QRectF page(QPointF(0, 0), QSizeF(writer.width(), writer.height()));
        const double mm = writer.resolution() / 25.4;

        painter.setFont(pointFont(15, true));
        painter.drawText(QRectF(page.left(), page.top(), page.width(), 9 * mm), Qt::AlignCenter,
                         QStringLiteral("浮标法测流成果表"));
        double y = page.top() + 11 * mm;

        painter.setFont(pointFont(8.5));
        const SectionLines& lines = measurement.section;
        const QStringList data{
            QStringLiteral("名称：%1    测站：%2    日期：%3    测验人：%4    水位：%5 米")
                .arg(measurement.name, measurement.site, measurement.date, measurement.observer,
                     optionalNumber(measurement.waterLevel, 2)),
            QStringLiteral("中断面：起点 %1, %2    终点 %3, %4    上断面距离 %5 米    下断面距离 %6 米")
                .arg(number(lines.first.latitude, 7), number(lines.first.longitude, 7),
                     number(lines.second.latitude, 7), number(lines.second.longitude, 7),
                     number(lines.upperDistance, 2), number(lines.lowerDistance, 2)),
            QStringLiteral("断面来源：%1    %2")
                .arg(measurement.useTable ? QStringLiteral("断面表")
                                          : QStringLiteral("测深记录 %1（带宽 %2 米，分组 %3 米）")
                                                .arg(QFileInfo(measurement.sounding.source).fileName(),
                                                     number(result.crossSection.band, 1), number(measurement.bin, 2)),
                     rowsText(result.crossSection.rows)),
            QStringLiteral("浮标系数：%1    %2    校正流速：%3")
                .arg(number(measurement.options.floatCoefficient, 3), methodText(measurement.options),
                     measurement.correction.enabled ? QStringLiteral("a=%1 b=%2 c=%3")
                                                          .arg(measurement.correction.a)
                                                          .arg(measurement.correction.b)
                                                          .arg(measurement.correction.c)
                                                    : QStringLiteral("不用")),
        };
        drawTextLines(painter, QRectF(page.left(), y, page.width(), 20 * mm), data);
        y += 20 * mm;

        painter.setFont(pointFont(10, true));
        QStringList figures;
        if (result.discharge) {
            const Discharge& d = *result.discharge;
            figures << QStringLiteral("流量 %1 立方米/秒 %2    虚流量 %3 立方米/秒    断面面积 %4 平方米    水面宽 %5 米")
                           .arg(number(d.discharge, 3), uncertaintyText(result.uncertainty),
                                number(d.virtualDischarge, 3), number(d.area, 2), number(d.width, 2))
                    << QStringLiteral(
                           "平均水深 %1 米    最大水深 %2 米    断面平均流速 %3 米/秒    最大水面流速 %4 米/秒    "
                           "有效浮标 %5 个")
                           .arg(number(d.meanDepth, 2), number(d.maxDepth, 2), number(d.meanVelocity, 3),
                                number(d.maxSurfaceVelocity, 3))
                           .arg(d.validFloats);
        } else {
            figures << QStringLiteral("无法计算流量：%1").arg(result.problem);
        }
        drawTextLines(painter, QRectF(page.left(), y, page.width(), 12 * mm), figures);
        y += 12 * mm;
        if (result.uncertainty) {
            painter.setFont(pointFont(8.5));
            drawTextLines(painter, QRectF(page.left(), y, page.width(), 5 * mm),
                          {uncertaintyComponentsText(*result.uncertainty)});
            y += 6 * mm;
        }

        painter.setFont(pointFont(7));
        const double chartHeight = 76 * mm;
        const double half = (page.width() - 4 * mm) / 2;
        drawSectionMap(painter, QRectF(page.left(), y, half, chartHeight), measurement, result);
        // Laid out at five units a millimetre, the charts' fonts come out about 5 pt on paper.
        const QSizeF chartLayout(half / mm * 5, chartHeight / 2 / mm * 5);
        QChart profile;
        fillProfileChart(profile, result);
        renderChart(painter, QRectF(page.left() + half + 4 * mm, y, half, chartHeight / 2), profile, chartLayout);
        QChart velocity;
        fillVelocityChart(velocity, result);
        renderChart(painter, QRectF(page.left() + half + 4 * mm, y + chartHeight / 2, half, chartHeight / 2), velocity,
                    chartLayout);
        y += chartHeight + 4 * mm;

        std::vector<QStringList> floatRows;
        for (std::size_t i = 0; i < result.floats.size(); ++i) {
            const FloatRun& run = result.floats[i];
            floatRows.push_back({QString::number(i + 1), runLabel(run),
                                 run.valid ? QStringLiteral("有效") : QStringLiteral("无效"), usedPartText(run),
                                 optionalNumber(run.startDistance, 2), optionalNumber(run.travelTime, 1),
                                 optionalNumber(run.trackLength, 1), optionalNumber(run.velocity, 3), run.reason});
        }
        painter.setFont(pointFont(std::clamp(7.5 - 0.1 * static_cast<double>(floatRows.size()), 5.0, 7.5)));
        y = drawTable(painter, QRectF(page.left(), y, page.width(), 0),
                      {QStringLiteral("浮标"), QStringLiteral("记录文件"), QStringLiteral("状态"),
                       QStringLiteral("所用时段"), QStringLiteral("起点距(米)"), QStringLiteral("历时(秒)"),
                       QStringLiteral("轨迹长(米)"), QStringLiteral("流速(米/秒)"), QStringLiteral("原因")},
                      floatRows, {0.04, 0.2, 0.05, 0.12, 0.08, 0.07, 0.08, 0.08, 0.28});
        y += 3 * mm;

        if (!result.warnings.empty()) {
            QStringList lines{QStringLiteral("提示（%1 条，不改变上面的成果，请逐条核查）：").arg(result.warnings.size())};
            // One page: the first ones, and how many more the window lists.
            constexpr std::size_t kMostWarnings = 12;
            for (std::size_t i = 0; i < result.warnings.size() && i < kMostWarnings; ++i) {
                lines << warningText(result.warnings[i]);
            }
            if (result.warnings.size() > kMostWarnings) {
                lines << QStringLiteral("……另有 %1 条，见测流窗口或 norvik-discharge 的输出")
                             .arg(result.warnings.size() - kMostWarnings);
            }
            painter.setFont(pointFont(6.5));
            const double lineHeight = QFontMetricsF(painter.font()).height() * 1.15;
            drawTextLines(painter, QRectF(page.left(), y, page.width(), lineHeight * lines.size()), lines);
            y += lineHeight * lines.size() + 3 * mm;
        }

        // The verticals fill the rest of the page in as many side-by-side
        // blocks as they need.
        if (result.discharge) {
            const auto& verticals = result.discharge->verticals;
            const double remaining = page.bottom() - y;
            int blocks = 3;
            double points = 7;
            auto rowsPerBlock = [&](double fontPoints) {
                painter.setFont(pointFont(fontPoints));
                return std::max(1, static_cast<int>(remaining / (QFontMetricsF(painter.font()).height() * 1.2)) - 1);
            };
            while (static_cast<int>(verticals.size()) > rowsPerBlock(points) * blocks && blocks < 5) ++blocks;
            while (static_cast<int>(verticals.size()) > rowsPerBlock(points) * blocks && points > 4) points -= 0.5;
            const int perBlock = rowsPerBlock(points);
            const double blockWidth = (page.width() - (blocks - 1) * 3 * mm) / blocks;
            for (int block = 0; block < blocks; ++block) {
                std::vector<QStringList> rows;
                for (int i = block * perBlock; i < (block + 1) * perBlock && i < static_cast<int>(verticals.size());
                     ++i) {
                    rows.push_back({number(verticals[i].startDistance, 2), number(verticals[i].depth, 2),
                                    optionalNumber(verticals[i].velocity, 3)});
                }
                if (rows.empty()) break;
                drawTable(painter, QRectF(page.left() + block * (blockWidth + 3 * mm), y, blockWidth, 0),
                          {QStringLiteral("起点距(米)"), QStringLiteral("水深(米)"), QStringLiteral("流速(米/秒)")},
                          rows, {0.34, 0.3, 0.36});
            }
        }
    }
    if (!file.commit()) return file.errorString();
    return {};
}

}  // namespace norvik
