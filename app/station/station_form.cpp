#include "app/station/station_form.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSplitter>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>
#include <map>

#include "app/station/catalogue_worker.h"
#include "app/station/form_fields.h"
#include "platform/background.h"
#include "platform/fonts.h"
#include "platform/services.h"
#include "platform/widgets.h"

namespace norvik {

namespace {

QString signedPercent(const std::optional<double>& value) {
    if (!value) return {};
    return (*value >= 0 ? QStringLiteral("+") : QString()) + QString::number(*value, 'f', 1);
}

QString passText(bool passes) { return passes ? QStringLiteral("合格") : QStringLiteral("不合格"); }

const QString kDayHint = QStringLiteral("日期 yyyy-MM-dd；为空时不限");


// A CSV field, quoted when a spreadsheet would otherwise split it.
QString csvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n')) return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// UTF-8 with a byte-order mark, so spreadsheets take it as UTF-8; whole or not at all.
bool writeCsv(const QString& path, const QStringList& lines, QString& problem) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        problem = file.errorString();
        return false;
    }
    file.write("\xEF\xBB\xBF");
    file.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    if (!file.commit()) {
        problem = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

TStationForm::TStationForm(Services& services, CatalogueWorker& reader, CatalogueWorker& writer,
                           std::function<void(const QString&)> openMeasurement, QWidget* parent)
    : QWidget(parent, Qt::Window),
      services_(services),
      reader_(reader),
      writer_(writer),
      openMeasurement_(std::move(openMeasurement)) {
    setObjectName(QStringLiteral("StationForm"));
    setWindowTitle(QStringLiteral("测站"));
    setFont(windowFont(13));

    ComboStation = new QComboBox;
    ComboStation->setObjectName(QStringLiteral("ComboStation"));
    ComboStation->setAccessibleName(QStringLiteral("测站"));
    ComboStation->setMinimumWidth(220);
    LabelCurve = new QLabel;
    LabelCurve->setObjectName(QStringLiteral("LabelCurve"));
    LabelCurve->setTextFormat(Qt::PlainText);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("测站")));
    top->addWidget(ComboStation);
    top->addSpacing(16);
    top->addWidget(LabelCurve, 1);

    TableMeasurements = new QTableWidget(0, ColumnCount);
    TableMeasurements->setObjectName(QStringLiteral("TableMeasurements"));
    TableMeasurements->setHorizontalHeaderLabels(
        {QStringLiteral("时间"), QStringLiteral("水位(米)"), QStringLiteral("流量(立方米/秒)"),
         QStringLiteral("不确定度(%)"), QStringLiteral("方法"), QStringLiteral("测流人"), QStringLiteral("偏差(%)"),
         QStringLiteral("不参与定线"), QStringLiteral("原因")});
    TableMeasurements->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableMeasurements->setSelectionMode(QAbstractItemView::SingleSelection);
    TableMeasurements->verticalHeader()->setDefaultSectionSize(22);
    TableMeasurements->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {140, 70, 110, 82, 60, 60, 62, 76};
    for (int column = 0; column < int(std::size(widths)); ++column) TableMeasurements->setColumnWidth(column, widths[column]);
    TableMeasurements->setToolTip(QStringLiteral("勾选“不参与定线”并在“原因”中写明原因，该测点即不参与定线和检验"));

    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("水位流量关系"));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    CurveView = new QChartView(chart);
    CurveView->setObjectName(QStringLiteral("CurveView"));
    CurveView->setRenderHint(QPainter::Antialiasing);
    CurveView->setMinimumWidth(420);

    LabelChecks = new QLabel;
    LabelChecks->setObjectName(QStringLiteral("LabelChecks"));
    LabelChecks->setTextFormat(Qt::PlainText);
    LabelChecks->setWordWrap(true);
    LabelChecks->setTextInteractionFlags(Qt::TextSelectableByMouse);

    EditValidFrom = new QLineEdit;
    EditValidFrom->setObjectName(QStringLiteral("EditValidFrom"));
    EditValidFrom->setAccessibleName(QStringLiteral("适用起始日期"));
    EditValidTo = new QLineEdit;
    EditValidTo->setObjectName(QStringLiteral("EditValidTo"));
    EditValidTo->setAccessibleName(QStringLiteral("适用截止日期"));
    for (QLineEdit* edit : {EditValidFrom, EditValidTo}) {
        edit->setPlaceholderText(QStringLiteral("yyyy-MM-dd"));
        edit->setToolTip(kDayHint);
        edit->setFixedWidth(110);
        connect(edit, &QLineEdit::textChanged, this, [edit] {
            bool ok = true;
            typedDay(edit, ok);
            markField(edit, ok ? QString() : QStringLiteral("不是日期"), kDayHint);
        });
    }
    ButtonSaveCurve = makeButton(QStringLiteral("保存曲线"), QStringLiteral("ButtonSaveCurve"));
    ButtonSaveCurve->setToolTip(QStringLiteral("把定出的关系曲线连同适用期存入资料库"));
    ButtonExportMeasurements = makeButton(QStringLiteral("导出测流成果…"), QStringLiteral("ButtonExportMeasurements"));
    ButtonExportCurve = makeButton(QStringLiteral("导出曲线…"), QStringLiteral("ButtonExportCurve"));
    ButtonOpenMeasurement = makeButton(QStringLiteral("打开测流"), QStringLiteral("ButtonOpenMeasurement"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(QStringLiteral("曲线适用期")));
    buttons->addWidget(EditValidFrom);
    buttons->addWidget(new QLabel(QStringLiteral("至")));
    buttons->addWidget(EditValidTo);
    buttons->addWidget(ButtonSaveCurve);
    buttons->addStretch();
    for (QPushButton* button : {ButtonOpenMeasurement, ButtonExportMeasurements, ButtonExportCurve}) buttons->addWidget(button);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(TableMeasurements, 1);
    leftLayout->addWidget(LabelChecks);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(left);
    split->addWidget(CurveView);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
    resize(1280, 680);

    connect(ComboStation, &QComboBox::currentIndexChanged, this, &TStationForm::load);
    connect(TableMeasurements, &QTableWidget::cellChanged, this, &TStationForm::tableItemChanged);
    connect(ButtonSaveCurve, &QPushButton::clicked, this, &TStationForm::saveCurve);
    connect(ButtonExportMeasurements, &QPushButton::clicked, this, [this] {
        const QString path = services_.dialogs->saveFileName(this, QStringLiteral("导出测流成果"),
                                                             ComboStation->currentText() + QStringLiteral(" 测流成果.csv"),
                                                             QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty()) exportMeasurements(path);
    });
    connect(ButtonExportCurve, &QPushButton::clicked, this, [this] {
        const QString path = services_.dialogs->saveFileName(this, QStringLiteral("导出曲线"),
                                                             ComboStation->currentText() + QStringLiteral(" 关系曲线.csv"),
                                                             QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty()) exportCurve(path);
    });
    connect(ButtonOpenMeasurement, &QPushButton::clicked, this, [this] {
        const int row = TableMeasurements->currentRow();
        if (row >= 0 && row < int(state_.measurements.size()) && openMeasurement_) {
            openMeasurement_(state_.measurements[size_t(row)].filePath);
        }
    });
    loadStations();
}

QString TStationForm::stationUid() const { return ComboStation->currentData().toString(); }

void TStationForm::showStation(const QString& stationUid) {
    wanted_ = stationUid;
    const int index = ComboStation->findData(stationUid);
    if (index >= 0 && index != ComboStation->currentIndex()) {
        ComboStation->setCurrentIndex(index);
    } else {
        loadStations();
    }
}

void TStationForm::loadStations() {
    reader_.ask(
        this, [](Catalogue& catalogue) { return catalogue.stations(); },
        [this](std::vector<Station> stations) {
            const QString wanted = wanted_.isEmpty() ? stationUid() : wanted_;
            const QSignalBlocker blocker(ComboStation);
            ComboStation->clear();
            for (const Station& s : stations) ComboStation->addItem(QStringLiteral("%1（%2）").arg(s.name, s.code), s.stamp.uid);
            ComboStation->setCurrentIndex(std::max(0, ComboStation->findData(wanted)));
            load();
        });
}

void TStationForm::load() {
    const QString uid = stationUid();
    const quint64 generation = ++generation_;
    struct Records {
        std::vector<MeasurementRecord> measurements;
        std::vector<CurveRecord> curves;
    };
    reader_.ask(
        this, [uid](Catalogue& catalogue) { return Records{catalogue.measurements(uid), catalogue.curves(uid)}; },
        [this, generation](Records records) {
            if (generation != generation_) return;
            state_ = {};
            // The last curve saved says which points were left out, and why.
            std::map<QString, QString> excluded;
            if (!records.curves.empty()) {
                const auto latest = std::max_element(records.curves.begin(), records.curves.end(),
                                                     [](const auto& a, const auto& b) { return a.fitted < b.fitted; });
                for (const CurvePoint& point : latest->points) {
                    if (point.excluded && !point.measurementUid.isEmpty()) excluded[point.measurementUid] = point.exclusionReason;
                }
                EditValidFrom->setText(latest->curve.validFrom.isValid() ? latest->curve.validFrom.toString(Qt::ISODate) : QString());
                EditValidTo->setText(latest->curve.validTo.isValid() ? latest->curve.validTo.toString(Qt::ISODate) : QString());
            }
            for (MeasurementRecord& m : records.measurements) {
                if (!m.waterLevel || !m.discharge) continue;
                const auto reason = excluded.find(m.stamp.uid);
                const bool out = reason != excluded.end();
                state_.points.push_back({*m.waterLevel, *m.discharge, out, out ? reason->second : QString()});
                state_.measurements.push_back(std::move(m));
            }
            showTable();
            refit();
        });
}

void TStationForm::refit() {
    const quint64 generation = ++generation_;
    runInBackground(
        this,
        [points = state_.points] {
            std::pair<std::optional<RatingFit>, QString> outcome;
            try {
                outcome.first = fitRatingCurve(points);
            } catch (const StationError& error) {
                outcome.second = error.text();
            }
            return outcome;
        },
        [this, generation](std::pair<std::optional<RatingFit>, QString> outcome) {
            if (generation != generation_) return;
            state_.fit = std::move(outcome.first);
            state_.problem = state_.points.empty() ? QStringLiteral("本站还没有同时有水位和流量的测流成果")
                                                   : outcome.second;
            showTable();
            showChart();
            showChecks();
            emit fitted();
        });
}

void TStationForm::showTable() {
    filling_ = true;
    TableMeasurements->setRowCount(int(state_.measurements.size()));
    for (int row = 0; row < int(state_.measurements.size()); ++row) {
        const MeasurementRecord& m = state_.measurements[size_t(row)];
        const RatingPoint& point = state_.points[size_t(row)];
        std::optional<double> deviation;
        if (state_.fit && row < int(state_.fit->points.size())) deviation = state_.fit->points[size_t(row)].deviationPercent;
        const QStringList cells{m.time.isValid() ? services_.dateTimeText(m.time.toLocalTime()) : QString(),
                                fixedText(m.waterLevel, 2),
                                fixedText(m.discharge, 3),
                                m.uncertaintyPercent ? QStringLiteral("±%1").arg(fixedText(m.uncertaintyPercent, 1)) : QString(),
                                m.method,
                                m.observer,
                                signedPercent(deviation)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setToolTip(m.filePath);
            if (point.excluded) item->setForeground(Qt::gray);
            TableMeasurements->setItem(row, column, item);
        }
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        check->setCheckState(point.excluded ? Qt::Checked : Qt::Unchecked);
        TableMeasurements->setItem(row, Excluded, check);
        auto* reason = new QTableWidgetItem(point.exclusionReason);
        reason->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        TableMeasurements->setItem(row, Reason, reason);
    }
    filling_ = false;
}

void TStationForm::tableItemChanged(int row, int column) {
    if (filling_ || row < 0 || row >= int(state_.points.size())) return;
    if (column == Excluded) {
        const bool excluded = TableMeasurements->item(row, Excluded)->checkState() == Qt::Checked;
        exclude(row, excluded, TableMeasurements->item(row, Reason)->text().trimmed());
        if (excluded && state_.points[size_t(row)].exclusionReason.isEmpty()) {
            TableMeasurements->editItem(TableMeasurements->item(row, Reason));
        }
    } else if (column == Reason) {
        state_.points[size_t(row)].exclusionReason = TableMeasurements->item(row, Reason)->text().trimmed();
    }
}

void TStationForm::exclude(int row, bool excluded, const QString& reason) {
    if (row < 0 || row >= int(state_.points.size())) return;
    RatingPoint& point = state_.points[size_t(row)];
    point.excluded = excluded;
    point.exclusionReason = reason;
    showTable();
    refit();
}

void TStationForm::showChart() {
    QChart* chart = CurveView->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    if (state_.points.empty()) return;
    auto* used = new QScatterSeries;
    used->setName(QStringLiteral("测点"));
    used->setMarkerSize(7);
    used->setColor(QColor(220, 110, 20));
    used->setBorderColor(QColor(150, 70, 10));
    auto* left = new QScatterSeries;
    left->setName(QStringLiteral("不参与定线"));
    left->setMarkerSize(8);
    left->setColor(Qt::gray);
    double minStage = state_.points.front().stage, maxStage = minStage, maxDischarge = 0;
    for (const RatingPoint& point : state_.points) {
        (point.excluded ? left : used)->append(point.discharge, point.stage);
        minStage = std::min(minStage, point.stage);
        maxStage = std::max(maxStage, point.stage);
        maxDischarge = std::max(maxDischarge, point.discharge);
    }
    QList<QAbstractSeries*> series;
    if (state_.fit) {
        const RatingFit& fit = *state_.fit;
        auto* curve = new QLineSeries;
        curve->setName(QStringLiteral("关系曲线"));
        auto* upper = new QLineSeries;
        auto* lower = new QLineSeries;
        // From just above H₀ (or the lowest point) to a little above the highest point.
        const double low = std::max(fit.curve.zeroFlowStage, minStage - 0.2 * (maxStage - minStage));
        const double high = maxStage + 0.05 * (maxStage - minStage);
        constexpr int kSteps = 80;
        for (int i = 0; i <= kSteps; ++i) {
            const double stage = low + (high - low) * i / kSteps;
            const auto discharge = fit.curve.discharge(stage);
            if (!discharge) continue;
            curve->append(*discharge, stage);
            maxDischarge = std::max(maxDischarge, *discharge);
            if (const auto band = fit.band(stage)) {
                upper->append(band->upper, stage);
                lower->append(band->lower, stage);
            }
        }
        if (upper->count() > 1) {
            auto* area = new QAreaSeries(upper, lower);
            // An area series does not own its lines; with them as its children
            // they go when the chart removes it.
            upper->setParent(area);
            lower->setParent(area);
            area->setName(QStringLiteral("95% 置信带"));
            area->setColor(QColor(70, 130, 200, 60));
            area->setBorderColor(QColor(70, 130, 200, 120));
            series << area;
        } else {
            delete upper;
            delete lower;
        }
        curve->setColor(QColor(20, 80, 170));
        series << curve;
    }
    series << used << left;
    for (QAbstractSeries* s : series) chart->addSeries(s);
    auto* x = new QValueAxis;
    x->setTitleText(QStringLiteral("流量 Q（立方米/秒）"));
    x->setRange(0, maxDischarge * 1.05);
    x->setLabelFormat(QStringLiteral("%g"));
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("水位 H（米）"));
    const double margin = std::max(0.1, 0.05 * (maxStage - minStage));
    const double bottom = state_.fit ? std::max(state_.fit->curve.zeroFlowStage, minStage - 0.2 * (maxStage - minStage))
                                     : minStage;
    y->setRange(bottom - margin, maxStage + margin);
    y->setLabelFormat(QStringLiteral("%.2f"));
    // Round figures on both axes, as a hydrologist reads a rating chart.
    x->applyNiceNumbers();
    y->applyNiceNumbers();
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* s : series) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
}

void TStationForm::showChecks() {
    if (!state_.fit) {
        LabelCurve->setText(QString());
        LabelChecks->setText(state_.problem);
        return;
    }
    const RatingFit& fit = *state_.fit;
    LabelCurve->setText(QStringLiteral("Q = %1 × (H − %2)^%3    定线点 %4 个")
                            .arg(QString::number(fit.curve.coefficient, 'g', 5),
                                 QString::number(fit.curve.zeroFlowStage, 'f', 3),
                                 QString::number(fit.curve.exponent, 'f', 3))
                            .arg(fit.fittedPoints));
    const SignTest& sign = fit.signTest;
    const RunTest& run = fit.runTest;
    const MeanDeviationTest& mean = fit.meanDeviationTest;
    QStringList lines;
    lines << QStringLiteral("标准差 Se = %1%").arg(QString::number(fit.standardErrorPercent, 'f', 2));
    lines << QStringLiteral("符号检验：正 %1、负 %2，u = %3（临界值 %4）%5")
                 .arg(sign.positive)
                 .arg(sign.negative)
                 .arg(QString::number(sign.statistic, 'f', 2), QString::number(sign.critical, 'f', 2),
                      passText(sign.passes));
    lines << QStringLiteral("适线检验：变号 %1 次，u = %2（临界值 %3）%4")
                 .arg(run.signChanges)
                 .arg(QString::number(run.statistic, 'f', 2), QString::number(run.critical, 'f', 3),
                      passText(run.passes));
    lines << QStringLiteral("偏离数值检验：平均偏差 %1%，其标准误差 %2%，t = %3（临界值 %4）%5")
                 .arg(QString::number(mean.meanPercent, 'f', 2), QString::number(mean.standardErrorPercent, 'f', 2),
                      QString::number(mean.statistic, 'f', 2), QString::number(mean.critical, 'f', 2),
                      passText(mean.passes));
    LabelChecks->setText(lines.join(u'\n'));
}

bool TStationForm::saveCurve() {
    if (!state_.fit) {
        services_.dialogs->message(this, state_.problem.isEmpty() ? QStringLiteral("还没有定出关系曲线") : state_.problem);
        return false;
    }
    for (size_t i = 0; i < state_.points.size(); ++i) {
        if (state_.points[i].excluded && state_.points[i].exclusionReason.trimmed().isEmpty()) {
            services_.dialogs->message(this, QStringLiteral("请填写第 %1 个测点不参与定线的原因").arg(i + 1));
            return false;
        }
    }
    bool ok = true;
    const auto from = typedDay(EditValidFrom, ok);
    const auto to = typedDay(EditValidTo, ok);
    if (!ok) {
        services_.dialogs->message(this, QStringLiteral("曲线适用期的日期应写作 yyyy-MM-dd"));
        return false;
    }
    if (from && to && *from > *to) {
        services_.dialogs->message(this, QStringLiteral("曲线适用期的起始日期晚于截止日期"));
        return false;
    }
    CurveRecord record;
    record.stationUid = stationUid();
    record.curve = state_.fit->curve;
    record.curve.validFrom = from.value_or(QDate());
    record.curve.validTo = to.value_or(QDate());
    record.standardErrorPercent = state_.fit->standardErrorPercent;
    record.fitted = QDateTime::currentDateTimeUtc();
    for (size_t i = 0; i < state_.points.size(); ++i) {
        const RatingPoint& p = state_.points[i];
        record.points.push_back({p.stage, p.discharge, state_.measurements[i].stamp.uid, p.excluded, p.exclusionReason});
    }
    const QString uid = record.stationUid;
    writer_.ask(
        this, [record](Catalogue& catalogue) { return catalogue.saveCurve(record); },
        [this, uid](const CurveRecord&) {
            services_.dialogs->message(this, QStringLiteral("关系曲线已保存"));
            emit curveSaved(uid);
        },
        [this](const QString& error) { services_.dialogs->message(this, error); });
    return true;
}

bool TStationForm::exportMeasurements(const QString& path) {
    QStringList lines{QStringLiteral("时间(UTC),水位(米),流量(立方米/秒),不确定度(%),方法,测流人,偏差(%),不参与定线,原因,文件")};
    for (size_t i = 0; i < state_.measurements.size(); ++i) {
        const MeasurementRecord& m = state_.measurements[i];
        const RatingPoint& p = state_.points[i];
        std::optional<double> deviation;
        if (state_.fit && i < state_.fit->points.size()) deviation = state_.fit->points[i].deviationPercent;
        lines << QStringList{m.time.isValid() ? m.time.toUTC().toString(Qt::ISODate) : QString(),
                             fixedText(m.waterLevel, 3),
                             fixedText(m.discharge, 3),
                             fixedText(m.uncertaintyPercent, 1),
                             csvField(m.method),
                             csvField(m.observer),
                             fixedText(deviation, 2),
                             p.excluded ? QStringLiteral("是") : QString(),
                             csvField(p.exclusionReason),
                             csvField(m.filePath)}
                     .join(u',');
    }
    return saveCsv(path, lines);
}

bool TStationForm::saveCsv(const QString& path, const QStringList& lines) {
    QString problem;
    if (!writeCsv(path, lines, problem)) {
        services_.dialogs->message(this, QStringLiteral("无法写入 %1：%2").arg(path, problem));
        return false;
    }
    services_.dialogs->message(this, QStringLiteral("导出完成：%1").arg(path));
    return true;
}

bool TStationForm::exportCurve(const QString& path) {
    if (!state_.fit) {
        services_.dialogs->message(this, state_.problem.isEmpty() ? QStringLiteral("还没有定出关系曲线") : state_.problem);
        return false;
    }
    const RatingFit& fit = *state_.fit;
    bool ok = true;
    const auto from = typedDay(EditValidFrom, ok);
    const auto to = typedDay(EditValidTo, ok);
    QStringList lines{QStringLiteral("C,H0,n,适用起始,适用截止,Se(%),定线点数")};
    lines << QStringList{QString::number(fit.curve.coefficient, 'g', 10), QString::number(fit.curve.zeroFlowStage, 'g', 10),
                         QString::number(fit.curve.exponent, 'g', 10), from ? from->toString(Qt::ISODate) : QString(),
                         to ? to->toString(Qt::ISODate) : QString(), QString::number(fit.standardErrorPercent, 'f', 3),
                         QString::number(fit.fittedPoints)}
                 .join(u',');
    lines << QString();
    lines << QStringLiteral("H,Q,Q下限95%,Q上限95%");
    double low = state_.points.front().stage, high = low;
    for (const RatingPoint& p : state_.points) {
        low = std::min(low, p.stage);
        high = std::max(high, p.stage);
    }
    // Every centimetre from the lowest to the highest point measured.
    for (qint64 cm = qint64(std::ceil(low * 100)); cm <= qint64(std::floor(high * 100)); ++cm) {
        const double stage = cm / 100.0;
        const auto discharge = fit.curve.discharge(stage);
        if (!discharge) continue;
        const auto band = fit.band(stage);
        lines << QStringList{QString::number(stage, 'f', 2), QString::number(*discharge, 'f', 3),
                             band ? QString::number(band->lower, 'f', 3) : QString(),
                             band ? QString::number(band->upper, 'f', 3) : QString()}
                     .join(u',');
    }
    return saveCsv(path, lines);
}

}  // namespace norvik
