#include "app/survey/discharge_form.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QGuiApplication>
#include <QShowEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QSaveFile>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <array>
#include <nlohmann/json.hpp>

#include "measure/number_text.h"
#include "platform/background.h"
#include "platform/fonts.h"
#include "platform/screen_fit.h"
#include "platform/services.h"
#include "platform/widgets.h"
#include "app/survey/discharge_charts.h"
#include "app/survey/discharge_report.h"
#include "survey/float_passage.h"
#include "survey/measurement_check.h"
#include "survey/measurement_file.h"
#include "survey/position_track.h"
#include "survey/section_map.h"
#include "survey/survey_error.h"

namespace norvik {

namespace {

QLineEdit* makeEdit(const QString& name, const QString& text = {}) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    return edit;
}

QLabel* makeLabel(const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString numberText(double value) { return QString::number(value, 'g', 12); }
QString optionalText(const std::optional<double>& value) { return value ? numberText(*value) : QString(); }
QString fixed(const std::optional<double>& value, int decimals) {
    return value ? QString::number(*value, 'f', decimals) : QString();
}

// The bank coefficients an observer chooses from, and what each is for.
struct BankChoice {
    double coefficient;
    const char* text;
};
const BankChoice kBankChoices[] = {
    {kSlopingBank, "0.70 斜坡岸边"}, {0.67, "0.67 斜坡岸边"},      {0.75, "0.75 斜坡岸边"},
    {kSteepBank, "0.80 陡岸边"},     {kSmoothWall, "0.90 光滑陡岸"}, {kDeadWaterEdge, "0.60 死水边"},
};

QComboBox* makeBankCombo(const QString& name) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    combo->setEditable(true);
    for (const BankChoice& choice : kBankChoices) combo->addItem(QString::fromUtf8(choice.text), choice.coefficient);
    combo->setToolTip(QStringLiteral("岸边部分的平均流速为靠岸第一条有流速的垂线的流速乘以此系数；可选，也可直接输入"));
    return combo;
}

// The number at the start of a choice ("0.70 斜坡岸边") or of what was typed.
QString leadingNumber(const QString& text) { return text.trimmed().section(u' ', 0, 0); }

// A moment of the recovery file's writing or removal, on one worker thread
// for every 测流 window so the writes land in the order they were asked for.
QThreadPool& recoveryWorker() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return *pool;
}

// The typed inputs, read strictly: a field that is not a number is reported
// by its caption rather than taken as zero.
class FieldReader {
public:
    std::optional<double> number(QWidget* field, const QString& typed, const QString& caption, bool required = true) {
        const QString text = typed.trimmed();
        if (text.isEmpty()) {
            if (required) note(field, QStringLiteral("请输入“%1”").arg(caption));
            return std::nullopt;
        }
        const auto value = decimalNumber(text);
        if (!value) note(field, QStringLiteral("“%1”不是数").arg(caption));
        return value;
    }
    std::optional<double> number(QLineEdit* edit, const QString& caption, bool required = true) {
        return number(edit, edit->text(), caption, required);
    }
    // A number that must also lie within its range.
    std::optional<double> checked(QWidget* field, const QString& typed, const QString& caption,
                                  QString (*check)(double, const QString&), bool required = true) {
        const auto value = number(field, typed, caption, required);
        if (value) {
            const QString why = check(*value, QStringLiteral("“%1”").arg(caption));
            if (!why.isEmpty()) note(field, why);
        }
        return value;
    }
    std::optional<double> checked(QLineEdit* edit, const QString& caption, QString (*check)(double, const QString&),
                                  bool required = true) {
        return checked(edit, edit->text(), caption, check, required);
    }
    void note(QWidget* at, const QString& why) {
        if (!problem.isEmpty()) return;
        problem = why;
        field = at;
    }
    QString problem;
    QWidget* field = nullptr;
};

}  // namespace

TDrawingView::TDrawingView(Draw draw, QWidget* parent) : QWidget(parent), draw_(std::move(draw)) {
    setMinimumSize(240, 150);
}

void TDrawingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setFont(windowFont(11));
    draw_(painter, QRectF(rect()).adjusted(2, 2, -2, -2));
}

TDischargeForm::TDischargeForm(Services& services, QWidget* parent, DischargeFormLinks links)
    : QDialog(parent), services_(services), links_(std::move(links)) {
    setObjectName(QStringLiteral("DischargeForm"));
    setWindowTitle(QStringLiteral("测流"));
    setFont(windowFont(12));
    buildLayout();
    recoveryTimer_ = new QTimer(this);
    recoveryTimer_->setSingleShot(true);
    recoveryTimer_->setInterval(300);
    connect(recoveryTimer_, &QTimer::timeout, this, &TDischargeForm::keepRecovery);
    measurement_.date = services_.clock ? services_.clock->now().date().toString(Qt::ISODate) : QString();
    showMeasurement();
    recompute();
    // A new, empty measurement has nothing to lose.
    savedInputs_ = measurementInputsText(measurement_);
    refreshMarks();
}

void TDischargeForm::buildLayout() {
    EditName = makeEdit(QStringLiteral("EditName"));
    EditSite = makeEdit(QStringLiteral("EditSite"));
    EditDate = makeEdit(QStringLiteral("EditDate"));
    EditObserver = makeEdit(QStringLiteral("EditObserver"));
    EditWaterLevel = makeEdit(QStringLiteral("EditWaterLevel"));
    EditLat1 = makeEdit(QStringLiteral("EditLat1"));
    EditLon1 = makeEdit(QStringLiteral("EditLon1"));
    EditLat2 = makeEdit(QStringLiteral("EditLat2"));
    EditLon2 = makeEdit(QStringLiteral("EditLon2"));
    EditUpper = makeEdit(QStringLiteral("EditUpper"));
    EditLower = makeEdit(QStringLiteral("EditLower"));
    ButtonPickSection = makeButton(QStringLiteral("在地图上选取"), QStringLiteral("ButtonPickSection"));
    ButtonPickSection->setToolTip(QStringLiteral("在主窗口的地图上依次点击中断面的起点和终点"));
    ButtonPickSection->setEnabled(links_.map != nullptr);
    LabelPick = makeLabel(QStringLiteral("LabelPick"));
    LabelPick->setWordWrap(true);
    LabelSounding = makeLabel(QStringLiteral("LabelSounding"));
    LabelSoundingRows = makeLabel(QStringLiteral("LabelSoundingRows"));
    LabelSoundingRows->setWordWrap(true);
    ButtonSounding = makeButton(QStringLiteral("选择测深记录…"), QStringLiteral("ButtonSounding"));
    EditBand = makeEdit(QStringLiteral("EditBand"));
    EditBand->setPlaceholderText(QStringLiteral("自动"));
    EditBand->setToolTip(QStringLiteral("离中断面多远的测深点算入断面；空着为上下断面中较近者距离的一半，至少 5 米"));
    EditBin = makeEdit(QStringLiteral("EditBin"));
    CheckUseTable = new QCheckBox(QStringLiteral("用断面表（每行：起点距,水深）"));
    CheckUseTable->setObjectName(QStringLiteral("CheckUseTable"));
    MemoTable = new QPlainTextEdit;
    MemoTable->setObjectName(QStringLiteral("MemoTable"));
    MemoTable->setMaximumHeight(80);
    EditFirstEdge = makeEdit(QStringLiteral("EditFirstEdge"));
    EditFirstEdgeDepth = makeEdit(QStringLiteral("EditFirstEdgeDepth"));
    EditSecondEdge = makeEdit(QStringLiteral("EditSecondEdge"));
    EditSecondEdgeDepth = makeEdit(QStringLiteral("EditSecondEdgeDepth"));
    for (QLineEdit* edit : {EditFirstEdge, EditSecondEdge}) {
        edit->setPlaceholderText(QStringLiteral("测深断面的端点"));
        edit->setToolTip(QStringLiteral("量得的水边起点距；断面从最近的测深垂线连线延到这里"));
    }
    for (QLineEdit* edit : {EditFirstEdgeDepth, EditSecondEdgeDepth}) edit->setPlaceholderText(QStringLiteral("0"));
    ListFloats = new QListWidget;
    ListFloats->setObjectName(QStringLiteral("ListFloats"));
    ListFloats->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListFloats->setMaximumHeight(110);
    ButtonAddFloat = makeButton(QStringLiteral("添加浮标记录…"), QStringLiteral("ButtonAddFloat"));
    ButtonRemoveFloat = makeButton(QStringLiteral("移除所选"), QStringLiteral("ButtonRemoveFloat"));
    ComboMarkFrom = new QComboBox;
    ComboMarkFrom->setObjectName(QStringLiteral("ComboMarkFrom"));
    ComboMarkTo = new QComboBox;
    ComboMarkTo->setObjectName(QStringLiteral("ComboMarkTo"));
    for (QComboBox* combo : {ComboMarkFrom, ComboMarkTo}) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(12);
    }
    ButtonAddLiveFloat = makeButton(QStringLiteral("从实时轨迹添加"), QStringLiteral("ButtonAddLiveFloat"));
    ButtonAddLiveFloat->setToolTip(QStringLiteral("取主窗口当前轨迹在两个标记之间的定位点作为一次浮标"));
    ButtonAddLiveFloat->setEnabled(static_cast<bool>(links_.liveTrack));
    EditCoefficient = makeEdit(QStringLiteral("EditCoefficient"));
    ComboBankCoefficient1 = makeBankCombo(QStringLiteral("ComboBankCoefficient1"));
    ComboBankCoefficient2 = makeBankCombo(QStringLiteral("ComboBankCoefficient2"));
    ComboInterpolation = new QComboBox;
    ComboInterpolation->setObjectName(QStringLiteral("ComboInterpolation"));
    ComboInterpolation->addItem(QStringLiteral("单调三次（按观测者的画法）"), static_cast<int>(Interpolation::Monotone));
    ComboInterpolation->addItem(QStringLiteral("线性"), static_cast<int>(Interpolation::Linear));
    LabelMethod = makeLabel(QStringLiteral("LabelMethod"));
    LabelMethod->setWordWrap(true);
    LabelMethod->setStyleSheet(QStringLiteral("color: #805000"));
    ButtonStandardMethod = makeButton(QStringLiteral("改用标准岸边算法"), QStringLiteral("ButtonStandardMethod"));
    CheckCorrection = new QCheckBox(QStringLiteral("用校正流速 a·v²+b·v+c"));
    CheckCorrection->setObjectName(QStringLiteral("CheckCorrection"));
    Edita = makeEdit(QStringLiteral("Edita"));
    Editb = makeEdit(QStringLiteral("Editb"));
    Editc = makeEdit(QStringLiteral("Editc"));
    ButtonOpen = makeButton(QStringLiteral("打开…"), QStringLiteral("ButtonOpen"));
    ButtonSave = makeButton(QStringLiteral("保存…"), QStringLiteral("ButtonSave"));
    ButtonReport = makeButton(QStringLiteral("导出报告…"), QStringLiteral("ButtonReport"));
    ButtonTable = makeButton(QStringLiteral("导出表格…"), QStringLiteral("ButtonTable"));

    auto* inputs = new QWidget;
    auto* inputLayout = new QVBoxLayout(inputs);
    auto* about = new QGroupBox(QStringLiteral("测次"));
    auto* aboutForm = new QFormLayout(about);
    aboutForm->addRow(QStringLiteral("名称"), EditName);
    aboutForm->addRow(QStringLiteral("测站"), EditSite);
    aboutForm->addRow(QStringLiteral("日期"), EditDate);
    aboutForm->addRow(QStringLiteral("测验人"), EditObserver);
    aboutForm->addRow(QStringLiteral("水位(米)"), EditWaterLevel);
    inputLayout->addWidget(about);

    auto* sections = new QGroupBox(QStringLiteral("断面线（起点在起点距的岸上）"));
    auto* sectionForm = new QFormLayout(sections);
    sectionForm->addRow(QStringLiteral("起点纬度"), EditLat1);
    sectionForm->addRow(QStringLiteral("起点经度"), EditLon1);
    sectionForm->addRow(QStringLiteral("终点纬度"), EditLat2);
    sectionForm->addRow(QStringLiteral("终点经度"), EditLon2);
    sectionForm->addRow(QStringLiteral("上断面距离(米)"), EditUpper);
    sectionForm->addRow(QStringLiteral("下断面距离(米)"), EditLower);
    sectionForm->addRow(ButtonPickSection, LabelPick);
    inputLayout->addWidget(sections);

    auto* profile = new QGroupBox(QStringLiteral("大断面"));
    auto* profileForm = new QFormLayout(profile);
    profileForm->addRow(ButtonSounding, LabelSounding);
    profileForm->addRow(LabelSoundingRows);
    profileForm->addRow(QStringLiteral("带宽(米)"), EditBand);
    profileForm->addRow(QStringLiteral("分组宽度(米)"), EditBin);
    profileForm->addRow(CheckUseTable);
    profileForm->addRow(MemoTable);
    profileForm->addRow(QStringLiteral("起点岸水边起点距"), EditFirstEdge);
    profileForm->addRow(QStringLiteral("起点岸水边水深"), EditFirstEdgeDepth);
    profileForm->addRow(QStringLiteral("对岸水边起点距"), EditSecondEdge);
    profileForm->addRow(QStringLiteral("对岸水边水深"), EditSecondEdgeDepth);
    inputLayout->addWidget(profile);

    auto* floats = new QGroupBox(QStringLiteral("浮标"));
    auto* floatLayout = new QVBoxLayout(floats);
    floatLayout->addWidget(ListFloats);
    auto* floatButtons = new QHBoxLayout;
    floatButtons->addWidget(ButtonAddFloat);
    floatButtons->addWidget(ButtonRemoveFloat);
    floatLayout->addLayout(floatButtons);
    auto* liveForm = new QFormLayout;
    liveForm->addRow(QStringLiteral("从标记"), ComboMarkFrom);
    liveForm->addRow(QStringLiteral("到标记"), ComboMarkTo);
    liveForm->addRow(ButtonAddLiveFloat);
    floatLayout->addLayout(liveForm);
    auto* floatForm = new QFormLayout;
    floatForm->addRow(QStringLiteral("浮标系数"), EditCoefficient);
    floatForm->addRow(QStringLiteral("起点岸边岸系数"), ComboBankCoefficient1);
    floatForm->addRow(QStringLiteral("对岸边岸系数"), ComboBankCoefficient2);
    floatForm->addRow(QStringLiteral("流速插值"), ComboInterpolation);
    floatForm->addRow(LabelMethod);
    floatForm->addRow(ButtonStandardMethod);
    floatForm->addRow(CheckCorrection);
    auto* coefficients = new QHBoxLayout;
    for (auto [caption, edit] : {std::pair{"a", Edita}, std::pair{"b", Editb}, std::pair{"c", Editc}}) {
        coefficients->addWidget(new QLabel(QString::fromLatin1(caption)));
        coefficients->addWidget(edit);
    }
    floatForm->addRow(coefficients);
    floatLayout->addLayout(floatForm);
    inputLayout->addWidget(floats);

    auto* files = new QHBoxLayout;
    for (QPushButton* button : {ButtonOpen, ButtonSave, ButtonReport, ButtonTable}) files->addWidget(button);
    inputLayout->addLayout(files);
    inputLayout->addStretch();
    auto* inputScroll = new QScrollArea;
    inputScroll->setWidget(inputs);
    inputScroll->setWidgetResizable(true);
    inputScroll->setMinimumWidth(360);

    LabelProblem = makeLabel(QStringLiteral("LabelProblem"));
    LabelProblem->setStyleSheet(QStringLiteral("color: #b00000"));
    LabelProblem->setWordWrap(true);
    LabelDischarge = makeLabel(QStringLiteral("LabelDischarge"));
    LabelDischarge->setFont(windowFont(16));
    LabelUncertainty = makeLabel(QStringLiteral("LabelUncertainty"));
    LabelDeviation = makeLabel(QStringLiteral("LabelDeviation"));
    LabelVirtualDischarge = makeLabel(QStringLiteral("LabelVirtualDischarge"));
    LabelArea = makeLabel(QStringLiteral("LabelArea"));
    LabelWidth = makeLabel(QStringLiteral("LabelWidth"));
    LabelMeanDepth = makeLabel(QStringLiteral("LabelMeanDepth"));
    LabelMaxDepth = makeLabel(QStringLiteral("LabelMaxDepth"));
    LabelMeanVelocity = makeLabel(QStringLiteral("LabelMeanVelocity"));
    LabelMaxVelocity = makeLabel(QStringLiteral("LabelMaxVelocity"));
    LabelValidFloats = makeLabel(QStringLiteral("LabelValidFloats"));
    auto* figures = new QFormLayout;
    auto* dischargeRow = new QHBoxLayout;
    dischargeRow->addWidget(LabelDischarge);
    dischargeRow->addWidget(LabelUncertainty, 1);
    dischargeRow->addWidget(LabelDeviation);
    figures->addRow(QStringLiteral("流量(立方米/秒)"), dischargeRow);
    figures->addRow(QStringLiteral("虚流量(立方米/秒)"), LabelVirtualDischarge);
    figures->addRow(QStringLiteral("断面面积(平方米)"), LabelArea);
    figures->addRow(QStringLiteral("水面宽(米)"), LabelWidth);
    figures->addRow(QStringLiteral("平均水深(米)"), LabelMeanDepth);
    figures->addRow(QStringLiteral("最大水深(米)"), LabelMaxDepth);
    figures->addRow(QStringLiteral("断面平均流速(米/秒)"), LabelMeanVelocity);
    figures->addRow(QStringLiteral("最大水面流速(米/秒)"), LabelMaxVelocity);
    figures->addRow(QStringLiteral("有效浮标数"), LabelValidFloats);

    LabelWarnings = makeLabel(QStringLiteral("LabelWarnings"));
    LabelWarnings->setStyleSheet(QStringLiteral("color: #805000"));
    ListWarnings = new QListWidget;
    ListWarnings->setObjectName(QStringLiteral("ListWarnings"));
    ListWarnings->setWordWrap(true);
    ListWarnings->setToolTip(QStringLiteral("点一条提示，表格中会选中它说的浮标或垂线"));
    ListWarnings->setMaximumHeight(120);
    TableFloats = new QTableWidget(0, 9);
    TableFloats->setObjectName(QStringLiteral("TableFloats"));
    TableFloats->setHorizontalHeaderLabels({QStringLiteral("记录文件"), QStringLiteral("有效"),
                                            QStringLiteral("所用时段"), QStringLiteral("起点距(米)"),
                                            QStringLiteral("历时(秒)"), QStringLiteral("流速(米/秒)"),
                                            QStringLiteral("实测流速(米/秒)"), QStringLiteral("轨迹长(米)"),
                                            QStringLiteral("原因")});
    TableVerticals = new QTableWidget(0, 5);
    TableVerticals->setObjectName(QStringLiteral("TableVerticals"));
    for (QTableWidget* table : {TableFloats, TableVerticals}) table->horizontalHeader()->setStretchLastSection(true);
    TableVerticals->setHorizontalHeaderLabels({QStringLiteral("起点距(米)"), QStringLiteral("水深(米)"),
                                               QStringLiteral("水面流速(米/秒)"), QStringLiteral("部分面积(平方米)"),
                                               QStringLiteral("部分流量(立方米/秒)")});
    for (QTableWidget* table : {TableFloats, TableVerticals}) {
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->setDefaultSectionSize(22);
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    }

    MapView = new TDrawingView(
        [this](QPainter& painter, const QRectF& area) { drawSectionMap(painter, area, measurement_, result_); });
    ProfileView = new QChartView(new QChart);
    VelocityView = new QChartView(new QChart);
    for (QChartView* chart : {ProfileView, VelocityView}) {
        chart->setRenderHint(QPainter::Antialiasing);
        chart->setMinimumSize(240, 170);
    }
    MapView->setObjectName(QStringLiteral("MapView"));
    ProfileView->setObjectName(QStringLiteral("ProfileView"));
    VelocityView->setObjectName(QStringLiteral("VelocityView"));

    // The warnings stand beside the figures they are about.
    figuresPanel_ = new QWidget;
    auto* figuresAndWarnings = new QVBoxLayout(figuresPanel_);
    figuresAndWarnings->setContentsMargins(0, 0, 0, 0);
    figuresAndWarnings->addLayout(figures);
    figuresAndWarnings->addWidget(LabelWarnings);
    figuresAndWarnings->addWidget(ListWarnings, 1);
    // The two tables share their room, each with as many rows as a small screen allows.
    Tables = new QTabWidget;
    Tables->setObjectName(QStringLiteral("Tables"));
    Tables->addTab(TableFloats, QStringLiteral("浮标"));
    Tables->addTab(TableVerticals, QStringLiteral("垂线"));
    auto* results = new QWidget;
    resultsLayout_ = new QGridLayout(results);
    placeResults(false);
    resultsScroll_ = new QScrollArea;
    resultsScroll_->setObjectName(QStringLiteral("ResultsScroll"));
    resultsScroll_->setWidget(results);
    resultsScroll_->setWidgetResizable(true);
    resultsScroll_->setFrameShape(QFrame::NoFrame);

    inputScroll_ = inputScroll;
    splitter_ = new QSplitter;
    splitter_->setObjectName(QStringLiteral("DischargeSplitter"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(inputScroll);
    splitter_->addWidget(resultsScroll_);
    splitter_->setStretchFactor(1, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(splitter_);
    // As large as designed where the screen has room, else as large as fits.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(fitToScreen(QSize(1280, 860), screen->availableGeometry(), typicalWindowFrame()));
    } else {
        resize(1280, 860);
    }

    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        connect(edit, &QLineEdit::textChanged, this, &TDischargeForm::recompute);
    }
    connect(MemoTable, &QPlainTextEdit::textChanged, this, &TDischargeForm::recompute);
    connect(CheckUseTable, &QCheckBox::toggled, this, &TDischargeForm::recompute);
    connect(CheckCorrection, &QCheckBox::toggled, this, &TDischargeForm::recompute);
    connect(ComboInterpolation, &QComboBox::currentIndexChanged, this, &TDischargeForm::recompute);
    connect(ButtonStandardMethod, &QPushButton::clicked, this, &TDischargeForm::ButtonStandardMethodClick);
    connect(ListWarnings, &QListWidget::itemClicked, this, &TDischargeForm::ListWarningsClicked);
    connect(ButtonPickSection, &QPushButton::clicked, this, &TDischargeForm::ButtonPickSectionClick);
    connect(ButtonAddLiveFloat, &QPushButton::clicked, this, &TDischargeForm::ButtonAddLiveFloatClick);
    connect(ButtonSounding, &QPushButton::clicked, this, &TDischargeForm::ButtonSoundingClick);
    connect(ButtonAddFloat, &QPushButton::clicked, this, &TDischargeForm::ButtonAddFloatClick);
    connect(ButtonRemoveFloat, &QPushButton::clicked, this, &TDischargeForm::ButtonRemoveFloatClick);
    connect(ButtonOpen, &QPushButton::clicked, this, &TDischargeForm::ButtonOpenClick);
    connect(ButtonSave, &QPushButton::clicked, this, &TDischargeForm::ButtonSaveClick);
    connect(ButtonReport, &QPushButton::clicked, this, &TDischargeForm::ButtonReportClick);
    connect(ButtonTable, &QPushButton::clicked, this, &TDischargeForm::ButtonTableClick);
}

void TDischargeForm::placeResults(bool compact) {
    QGridLayout* grid = resultsLayout_;
    for (QWidget* widget : std::initializer_list<QWidget*>{LabelProblem, figuresPanel_, MapView, ProfileView,
                                                           VelocityView, Tables}) {
        grid->removeWidget(widget);
    }
    for (int row = 0; row < 6; ++row) grid->setRowStretch(row, 0);
    if (compact) {
        // One column under the inputs, as narrow as a panel beside the map.
        grid->addWidget(LabelProblem, 0, 0);
        grid->addWidget(figuresPanel_, 1, 0);
        grid->addWidget(MapView, 2, 0);
        grid->addWidget(ProfileView, 3, 0);
        grid->addWidget(VelocityView, 4, 0);
        grid->addWidget(Tables, 5, 0);
        grid->setRowStretch(5, 1);
        Tables->setMinimumHeight(200);
        return;
    }
    grid->addWidget(LabelProblem, 0, 0, 1, 2);
    grid->addWidget(figuresPanel_, 1, 0);
    grid->addWidget(MapView, 1, 1);
    grid->addWidget(ProfileView, 2, 0);
    grid->addWidget(VelocityView, 2, 1);
    grid->addWidget(Tables, 3, 0, 1, 2);
    grid->setRowStretch(1, 2);
    grid->setRowStretch(2, 2);
    grid->setRowStretch(3, 3);
    Tables->setMinimumHeight(0);
}

void TDischargeForm::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    placeResults(compact);
    inputScroll_->setMinimumWidth(compact ? 0 : 360);
    // Narrow, a caption stands above its field instead of squeezing it.
    for (QFormLayout* form : inputScroll_->widget()->findChildren<QFormLayout*>()) {
        form->setRowWrapPolicy(compact ? QFormLayout::WrapLongRows : QFormLayout::DontWrapRows);
    }
    splitter_->setOrientation(compact ? Qt::Vertical : Qt::Horizontal);
    // The inputs and the results share the height evenly, or the width as designed.
    splitter_->setStretchFactor(0, compact ? 1 : 0);
    splitter_->setStretchFactor(1, 1);
    const int length = compact ? splitter_->height() : splitter_->width();
    if (length > 0) splitter_->setSizes({compact ? length / 2 : length * 2 / 5, compact ? length / 2 : length * 3 / 5});
}

bool TDischargeForm::closeMeasurement() {
    if (!mayDiscard(QStringLiteral("关闭"))) return false;
    // Closed on purpose, saved or not: nothing to recover next time.
    savedInputs_ = measurementInputsText(measurement_);
    keepRecovery();
    return true;
}

void TDischargeForm::keyPressEvent(QKeyEvent* event) {
    // In the main window's panel Esc gives up a pick, never the measurement.
    if (!isWindow() && event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TDischargeForm::showMeasurement() {
    showing_ = true;
    const Measurement& m = measurement_;
    EditName->setText(m.name);
    EditSite->setText(m.site);
    EditDate->setText(m.date);
    EditObserver->setText(m.observer);
    EditWaterLevel->setText(optionalText(m.waterLevel));
    const bool noSection = m.section.first.latitude == 0 && m.section.first.longitude == 0 &&
                           m.section.second.latitude == 0 && m.section.second.longitude == 0;
    EditLat1->setText(noSection ? QString() : numberText(m.section.first.latitude));
    EditLon1->setText(noSection ? QString() : numberText(m.section.first.longitude));
    EditLat2->setText(noSection ? QString() : numberText(m.section.second.latitude));
    EditLon2->setText(noSection ? QString() : numberText(m.section.second.longitude));
    EditUpper->setText(noSection ? QString() : numberText(m.section.upperDistance));
    EditLower->setText(noSection ? QString() : numberText(m.section.lowerDistance));
    LabelSounding->setText(
        m.sounding.fixes.empty()
            ? QStringLiteral("（无）")
            : QStringLiteral("%1（%2 点）").arg(QFileInfo(m.sounding.source).fileName()).arg(m.sounding.fixes.size()));
    EditBand->setText(optionalText(m.band));
    EditBin->setText(numberText(m.bin));
    CheckUseTable->setChecked(m.useTable);
    QStringList table;
    for (const Vertical& vertical : m.table) {
        table << numberText(vertical.startDistance) + u',' + numberText(vertical.depth);
    }
    MemoTable->setPlainText(table.join(u'\n'));
    EditFirstEdge->setText(optionalText(m.firstEdge.startDistance));
    EditFirstEdgeDepth->setText(m.firstEdge.startDistance && m.firstEdge.depth != 0 ? numberText(m.firstEdge.depth)
                                                                                    : QString());
    EditSecondEdge->setText(optionalText(m.secondEdge.startDistance));
    EditSecondEdgeDepth->setText(m.secondEdge.startDistance && m.secondEdge.depth != 0
                                     ? numberText(m.secondEdge.depth)
                                     : QString());
    ListFloats->clear();
    for (const SurveyTrack& track : m.floats) {
        ListFloats->addItem(
            QStringLiteral("%1（%2 点）").arg(QFileInfo(track.source).fileName()).arg(track.fixes.size()));
    }
    EditCoefficient->setText(numberText(m.options.floatCoefficient));
    const bool legacy = m.options.method == EdgeMethod::Legacy;
    QComboBox* banks[] = {ComboBankCoefficient1, ComboBankCoefficient2};
    for (int side = 0; side < 2; ++side) {
        const double coefficient = m.options.bankCoefficients[side];
        const int choice = banks[side]->findData(coefficient);
        if (choice >= 0) {
            banks[side]->setCurrentIndex(choice);
            banks[side]->setEditText(banks[side]->itemText(choice));
        } else {
            banks[side]->setEditText(numberText(coefficient));
        }
        banks[side]->setEnabled(!legacy);
    }
    ComboInterpolation->setCurrentIndex(
        ComboInterpolation->findData(static_cast<int>(legacy ? Interpolation::Linear : m.options.interpolation)));
    ComboInterpolation->setEnabled(!legacy);
    LabelMethod->setVisible(legacy);
    ButtonStandardMethod->setVisible(legacy);
    LabelMethod->setText(legacy ? QStringLiteral("此测流文件是旧版程序保存的，按旧版的岸边算法计算，结果与当时相同："
                                                 "水边流速为最近浮标的 %1 倍（当时的“边岸系数”），浮标之间线性插值。")
                                      .arg(numberText(m.options.edgeCoefficient))
                                : QString());
    CheckCorrection->setChecked(m.correction.enabled);
    Edita->setText(numberText(m.correction.a));
    Editb->setText(numberText(m.correction.b));
    Editc->setText(numberText(m.correction.c));
    showing_ = false;
}

void TDischargeForm::recompute() {
    if (showing_) return;
    FieldReader read;
    Measurement& m = measurement_;
    m.name = EditName->text().trimmed();
    m.site = EditSite->text().trimmed();
    m.date = EditDate->text().trimmed();
    m.observer = EditObserver->text().trimmed();
    m.waterLevel = read.checked(EditWaterLevel, QStringLiteral("水位"), numberProblem, false);
    // An untyped section is the usual start, not a mistake in one field.
    const bool sectionTyped = !EditLat1->text().trimmed().isEmpty() && !EditLon1->text().trimmed().isEmpty() &&
                              !EditLat2->text().trimmed().isEmpty() && !EditLon2->text().trimmed().isEmpty() &&
                              !EditUpper->text().trimmed().isEmpty() && !EditLower->text().trimmed().isEmpty();
    if (!sectionTyped) read.problem = QStringLiteral("请输入断面线");
    const auto lat1 = read.checked(EditLat1, QStringLiteral("起点纬度"), latitudeProblem);
    const auto lon1 = read.checked(EditLon1, QStringLiteral("起点经度"), longitudeProblem);
    const auto lat2 = read.checked(EditLat2, QStringLiteral("终点纬度"), latitudeProblem);
    const auto lon2 = read.checked(EditLon2, QStringLiteral("终点经度"), longitudeProblem);
    const auto upper = read.checked(EditUpper, QStringLiteral("上断面距离"), lineDistanceProblem);
    const auto lower = read.checked(EditLower, QStringLiteral("下断面距离"), lineDistanceProblem);
    sectionRead_ = lat1 && lon1 && lat2 && lon2 && upper && lower && read.field == nullptr;
    m.section = {{lat1.value_or(0), lon1.value_or(0)},
                 {lat2.value_or(0), lon2.value_or(0)},
                 upper.value_or(0),
                 lower.value_or(0)};
    m.band = read.checked(EditBand, QStringLiteral("带宽"), bandProblem, false);
    m.bin = read.checked(EditBin, QStringLiteral("分组宽度"), binProblem).value_or(m.bin);
    m.useTable = CheckUseTable->isChecked();
    m.table.clear();
    const QStringList rows = MemoTable->toPlainText().split(u'\n');
    for (int i = 0; i < rows.size(); ++i) {
        const QString row = rows[i].trimmed();
        if (row.isEmpty()) continue;
        const QStringList cells = row.split(QRegularExpression(QStringLiteral("[,\\t ;]+")), Qt::SkipEmptyParts);
        const auto s = cells.size() == 2 ? decimalNumber(cells[0]) : std::nullopt;
        const auto d = cells.size() == 2 ? decimalNumber(cells[1]) : std::nullopt;
        if (s && d) {
            // A negative depth is kept: the cross-section refuses and counts it.
            m.table.push_back({*s, *d});
        } else if (m.useTable) {
            read.note(MemoTable, QStringLiteral("断面表第 %1 行不是“起点距,水深”两个数").arg(i + 1));
        }
    }
    m.firstEdge = {read.checked(EditFirstEdge, QStringLiteral("起点岸水边起点距"), edgeDistanceProblem, false),
                   read.checked(EditFirstEdgeDepth, QStringLiteral("起点岸水边水深"), edgeDepthProblem, false).value_or(0)};
    m.secondEdge = {read.checked(EditSecondEdge, QStringLiteral("对岸水边起点距"), edgeDistanceProblem, false),
                    read.checked(EditSecondEdgeDepth, QStringLiteral("对岸水边水深"), edgeDepthProblem, false).value_or(0)};
    m.options.floatCoefficient =
        read.checked(EditCoefficient, QStringLiteral("浮标系数"), coefficientProblem).value_or(0);
    if (m.options.method != EdgeMethod::Legacy) {
        QComboBox* banks[] = {ComboBankCoefficient1, ComboBankCoefficient2};
        const QString captions[] = {QStringLiteral("起点岸边岸系数"), QStringLiteral("对岸边岸系数")};
        for (int side = 0; side < 2; ++side) {
            m.options.bankCoefficients[side] =
                read.checked(banks[side], leadingNumber(banks[side]->currentText()), captions[side], coefficientProblem)
                    .value_or(kSlopingBank);
        }
        m.options.interpolation = static_cast<Interpolation>(ComboInterpolation->currentData().toInt());
    }
    m.correction.enabled = CheckCorrection->isChecked();
    if (m.correction.enabled) {
        m.correction.a = read.checked(Edita, QStringLiteral("a"), numberProblem).value_or(0);
        m.correction.b = read.checked(Editb, QStringLiteral("b"), numberProblem).value_or(1);
        m.correction.c = read.checked(Editc, QStringLiteral("c"), numberProblem).value_or(0);
    }

    if (sectionRead_ && findPassagesFirst(m)) {
        // No figure of the section before is shown as this one's.
        result_ = MeasurementResult{};
        result_.problem = QStringLiteral("正在计算浮标过断面的时刻……");
        problemField_ = nullptr;
        markProblemField(result_.problem);
        showResult();
        showSectionsOnMap();
        recoveryTimer_->start();
        return;
    }
    // Whatever can be computed is shown (the section, the profile, the
    // floats) even while a field is wrong; the discharge is not.
    result_ = computeMeasurement(m);
    if (!read.problem.isEmpty()) {
        result_.problem = read.problem;
        result_.discharge.reset();
        result_.uncertainty.reset();
    }
    problemField_ = read.field;
    markProblemField(result_.problem);
    showResult();
    showSectionsOnMap();
    recoveryTimer_->start();
    emit recomputed();
}

bool TDischargeForm::findPassagesFirst(const Measurement& m) {
    // About 6 µs a fix for both sides, and the rest of the recomputation
    // takes its own few milliseconds: beyond this many fixes without their
    // passages the work would hold the window longer than a frame.
    constexpr std::size_t kFixesWithinAFrame = 2000;
    std::size_t missing = 0;
    try {
        const SectionGeometry sides[] = {{m.section, 1}, {m.section, -1}};
        for (const SurveyTrack& track : m.floats) {
            if (!passagesKept(track, sides[0]) || !passagesKept(track, sides[1])) missing += track.fixes.size();
        }
    } catch (const SurveyError&) {
        return false;  // the computation says what is wrong with the section
    }
    if (missing <= kFixesWithinAFrame) return false;
    if (passagesBeingFound_ == m.section) return true;
    passagesBeingFound_ = m.section;
    // The copies share each track's kept passages: what the worker finds is
    // there for the recomputation that follows.
    runInBackground(
        this,
        [floats = m.floats, lines = m.section] {
            try {
                for (const int side : {1, -1}) {
                    const SectionGeometry section(lines, side);
                    for (const SurveyTrack& track : floats) passagesOf(track, section);
                }
            } catch (const SurveyError&) {
                // The recomputation reports it.
            }
            return lines;
        },
        [this](const SectionLines& lines) {
            if (passagesBeingFound_ == lines) passagesBeingFound_.reset();
            recompute();
        });
    return true;
}

void TDischargeForm::markProblemField(const QString& problem) {
    // What the computation refuses names its field by caption.
    if (!problemField_ && !problem.isEmpty()) {
        const std::pair<QString, QWidget*> captions[] = {
            {QStringLiteral("起点岸水边"), EditFirstEdge},
            {QStringLiteral("对岸水边"), EditSecondEdge},
            {QStringLiteral("两岸水边的顺序"), EditSecondEdge},
        };
        for (const auto& [caption, field] : captions) {
            if (problem.startsWith(caption)) {
                problemField_ = field;
                break;
            }
        }
    }
    for (QWidget* field : std::initializer_list<QWidget*>{
             EditWaterLevel, EditLat1, EditLon1, EditLat2, EditLon2, EditUpper, EditLower, EditBand, EditBin, MemoTable,
             EditFirstEdge, EditFirstEdgeDepth, EditSecondEdge, EditSecondEdgeDepth, EditCoefficient,
             ComboBankCoefficient1, ComboBankCoefficient2, Edita, Editb, Editc}) {
        const bool marked = field == problemField_;
        field->setStyleSheet(marked ? QStringLiteral("border: 2px solid #c00000") : QString());
    }
}

void TDischargeForm::showSectionsOnMap() {
    if (!links_.map || !isVisible()) return;
    // A section with a field that is not a number is not drawn as if that field were zero.
    const bool drawable = result_.section && sectionRead_;
    links_.map->showSections(drawable ? sectionDrawings(*result_.section) : std::vector<SectionLineDrawing>{});
}

void TDischargeForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    refreshMarks();
    showSectionsOnMap();
    if (!recoveryOffered_) {
        recoveryOffered_ = true;
        // Asked once the window stands on the screen behind the question.
        QTimer::singleShot(0, this, &TDischargeForm::offerRecovery);
    }
}

void TDischargeForm::hideEvent(QHideEvent* event) {
    // The lines belong to this window: closed, it takes them off the map.
    if (links_.map && !event->spontaneous()) {
        links_.map->cancelPick();
        links_.map->showSections({});
    }
    QDialog::hideEvent(event);
}

void TDischargeForm::changeEvent(QEvent* event) {
    // Marks are added in the main window; coming back here lists them.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refreshMarks();
    QDialog::changeEvent(event);
}

void TDischargeForm::refreshMarks() {
    std::vector<Mark> marks = links_.marks ? links_.marks() : std::vector<Mark>{};
    if (marks == marks_ && ComboMarkFrom->count() == static_cast<int>(marks.size())) return;
    marks_ = std::move(marks);
    QStringList lines;
    for (std::size_t i = 0; i < marks_.size(); ++i) lines << markLine(marks_[i], static_cast<int>(i + 1), services_);
    for (QComboBox* combo : {ComboMarkFrom, ComboMarkTo}) {
        combo->clear();
        combo->addItems(lines);
    }
    // A new mark usually ends a float run that began at the mark before it.
    const int count = static_cast<int>(lines.size());
    ComboMarkFrom->setCurrentIndex(count >= 2 ? count - 2 : count - 1);
    ComboMarkTo->setCurrentIndex(count - 1);
}

void TDischargeForm::ButtonPickSectionClick() {
    if (!links_.map) return;
    if (picking_) {
        links_.map->cancelPick();
        return;
    }
    pickSectionPoint(0);
}

void TDischargeForm::pickSectionPoint(int which) {
    picking_ = true;
    ButtonPickSection->setText(QStringLiteral("取消选取"));
    const QString prompt = which == 0 ? QStringLiteral("点击中断面起点（起点距起算的岸）")
                                      : QStringLiteral("点击中断面终点（对岸）");
    LabelPick->setText(QStringLiteral("请在主窗口的地图上%1").arg(prompt));
    // The map is in the main window: bring it up for the click.
    if (QWidget* main = parentWidget() ? parentWidget()->window() : nullptr) {
        main->raise();
        main->activateWindow();
    }
    QPointer<TDischargeForm> self(this);
    links_.map->pickPoint(prompt, [self, which](std::optional<GeoPoint> point) {
        if (self) self->sectionPointPicked(which, point);
    });
}

void TDischargeForm::sectionPointPicked(int which, std::optional<GeoPoint> point) {
    if (!point) {
        endPicking(QStringLiteral("已取消选取"));
        return;
    }
    (which == 0 ? EditLat1 : EditLat2)->setText(QString::number(point->latitude, 'f', 7));
    (which == 0 ? EditLon1 : EditLon2)->setText(QString::number(point->longitude, 'f', 7));
    if (which == 0) {
        pickSectionPoint(1);
        return;
    }
    endPicking(QStringLiteral("已选取中断面的两点"));
    raise();
    activateWindow();
}

void TDischargeForm::endPicking(const QString& state) {
    picking_ = false;
    ButtonPickSection->setText(QStringLiteral("在地图上选取"));
    LabelPick->setText(state);
}

void TDischargeForm::ButtonAddLiveFloatClick() {
    refreshMarks();
    const int from = ComboMarkFrom->currentIndex(), to = ComboMarkTo->currentIndex();
    if (!links_.liveTrack || from < 0 || to < 0) {
        services_.dialogs->message(this, QStringLiteral("请先在主窗口为浮标的起止各添加一个标记"));
        return;
    }
    try {
        measurement_.floats.push_back(trackBetween(links_.liveTrack(), marks_[from].utcTime, marks_[to].utcTime,
                                                   QStringLiteral("实时轨迹 标记%1–%2").arg(from + 1).arg(to + 1)));
    } catch (const SurveyError& error) {
        services_.dialogs->message(this, error.text());
        return;
    }
    showMeasurement();
    recompute();
}

void TDischargeForm::showResult() {
    LabelProblem->setText(result_.problem);
    const std::optional<Discharge>& d = result_.discharge;
    auto show = [&](QLabel* label, std::optional<double> value, int decimals) {
        label->setText(fixed(value, decimals));
    };
    show(LabelDischarge, d ? std::optional(d->discharge) : std::nullopt, 3);
    LabelUncertainty->setText(uncertaintyText(result_.uncertainty));
    LabelUncertainty->setToolTip(result_.uncertainty ? uncertaintyComponentsText(*result_.uncertainty) : QString());
    LabelDeviation->setText(links_.deviation ? links_.deviation(measurement_, result_) : QString());
    show(LabelVirtualDischarge, d ? std::optional(d->virtualDischarge) : std::nullopt, 3);
    show(LabelArea, d ? std::optional(d->area) : std::nullopt, 2);
    show(LabelWidth, d ? std::optional(d->width) : std::nullopt, 2);
    show(LabelMeanDepth, d ? std::optional(d->meanDepth) : std::nullopt, 2);
    show(LabelMaxDepth, d ? std::optional(d->maxDepth) : std::nullopt, 2);
    show(LabelMeanVelocity, d ? std::optional(d->meanVelocity) : std::nullopt, 3);
    show(LabelMaxVelocity, d ? std::optional(d->maxSurfaceVelocity) : std::nullopt, 3);
    LabelValidFloats->setText(d ? QString::number(d->validFloats) : QString());
    const SoundingRows& rows = result_.crossSection.rows;
    LabelSoundingRows->setText(rows.total > 0 ? rowsText(rows) +
                                                    (measurement_.useTable
                                                         ? QString()
                                                         : QStringLiteral("；带宽 %1 米").arg(
                                                               QString::number(result_.crossSection.band, 'f', 1)))
                                              : QString());

    ListWarnings->clear();
    for (const MeasurementWarning& warning : result_.warnings) {
        auto* item = new QListWidgetItem(warningText(warning), ListWarnings);
        item->setToolTip(warning.text);
        item->setData(Qt::UserRole, warning.run);
        item->setData(Qt::UserRole + 1, warning.startDistance ? QVariant(*warning.startDistance) : QVariant());
    }
    ListWarnings->setVisible(!result_.warnings.empty());
    LabelWarnings->setVisible(!result_.warnings.empty());
    LabelWarnings->setText(QStringLiteral("提示 %1 条（不改变成果；点一条即选中它说的浮标或垂线）").arg(result_.warnings.size()));

    // Columns sized to their contents measure every row each time a cell is
    // set; they are measured once, when both tables are filled.
    struct SizedOnceFilled {
        std::array<QTableWidget*, 2> tables;
        explicit SizedOnceFilled(std::array<QTableWidget*, 2> t) : tables(t) {
            for (QTableWidget* table : tables) table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        }
        ~SizedOnceFilled() {
            for (QTableWidget* table : tables) table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        }
    } sizedOnce({TableFloats, TableVerticals});
    TableFloats->setRowCount(static_cast<int>(result_.floats.size()));
    for (int i = 0; i < TableFloats->rowCount(); ++i) {
        const FloatRun& run = result_.floats[i];
        const QStringList cells{runLabel(run),
                                run.valid ? QStringLiteral("是") : QStringLiteral("否"),
                                usedPartText(run),
                                fixed(run.startDistance, 2),
                                fixed(run.travelTime, 1),
                                fixed(run.velocity, 3),
                                fixed(run.measuredVelocity, 3),
                                fixed(run.trackLength, 1),
                                run.reason};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == 2) {
                item->setToolTip(QStringLiteral("浮标记录中过断面所用的部分（第一个和最后一个定位点的时刻）"));
            }
            TableFloats->setItem(i, column, item);
        }
    }
    const int verticals = d ? static_cast<int>(d->verticals.size()) : 0;
    TableVerticals->setRowCount(verticals);
    for (int i = 0; i < verticals; ++i) {
        const VerticalResult& vertical = d->verticals[i];
        const bool hasPart = i < static_cast<int>(d->parts.size());
        const QStringList cells{QString::number(vertical.startDistance, 'f', 2) +
                                    (vertical.added ? QStringLiteral("（插补）") : QString()),
                                QString::number(vertical.depth, 'f', 2), fixed(vertical.velocity, 3),
                                hasPart ? QString::number(d->parts[i].area, 'f', 3) : QString(),
                                hasPart ? QString::number(d->parts[i].discharge, 'f', 3) : QString()};
        for (int column = 0; column < cells.size(); ++column) {
            TableVerticals->setItem(i, column, new QTableWidgetItem(cells[column]));
        }
    }
    Tables->setTabText(0, QStringLiteral("浮标（%1）").arg(TableFloats->rowCount()));
    Tables->setTabText(1, QStringLiteral("垂线（%1）").arg(TableVerticals->rowCount()));
    MapView->update();
    fillProfileChart(*ProfileView->chart(), result_);
    fillVelocityChart(*VelocityView->chart(), result_);
}

void TDischargeForm::ListWarningsClicked() {
    const QListWidgetItem* item = ListWarnings->currentItem();
    if (!item) return;
    const int run = item->data(Qt::UserRole).toInt();
    if (run >= 0 && run < TableFloats->rowCount()) {
        Tables->setCurrentWidget(TableFloats);
        TableFloats->selectRow(run);
        TableFloats->scrollToItem(TableFloats->item(run, 0));
        return;
    }
    const QVariant at = item->data(Qt::UserRole + 1);
    if (!at.isValid() || !result_.discharge || TableVerticals->rowCount() == 0) return;
    // The vertical nearest the place the warning is about.
    int nearest = 0;
    for (int i = 0; i < TableVerticals->rowCount(); ++i) {
        const double here = std::fabs(result_.discharge->verticals[i].startDistance - at.toDouble());
        if (here < std::fabs(result_.discharge->verticals[nearest].startDistance - at.toDouble())) nearest = i;
    }
    Tables->setCurrentWidget(TableVerticals);
    TableVerticals->selectRow(nearest);
    TableVerticals->scrollToItem(TableVerticals->item(nearest, 0));
}

void TDischargeForm::ButtonStandardMethodClick() {
    measurement_.options.method = EdgeMethod::Standard;
    measurement_.options.bankCoefficients = {kSlopingBank, kSlopingBank};
    measurement_.options.interpolation = Interpolation::Monotone;
    showMeasurement();
    recompute();
}

void TDischargeForm::loadSounding(const QString& path) { readLogs({path}, true); }

void TDischargeForm::addFloats(const QStringList& paths) {
    if (!paths.isEmpty()) readLogs(paths, false);
}

void TDischargeForm::readLogs(const QStringList& paths, bool sounding) {
    ++pendingReads_;
    const Settings settings = services_.settings;
    QPointer<TDischargeForm> form(this);
    QThread* worker = QThread::create([form, paths, settings, sounding] {
        std::vector<SurveyTrack> tracks;
        QStringList problems;
        for (const QString& path : paths) {
            try {
                tracks.push_back(trackFromPositionLog(path, settings));
            } catch (const SurveyError& error) {
                problems << error.text();
            }
        }
        QMetaObject::invokeMethod(
            qApp,
            [form, tracks = std::move(tracks), problems, sounding] {
                if (form) form->tracksRead(tracks, problems, sounding);
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void TDischargeForm::tracksRead(const std::vector<SurveyTrack>& tracks, const QStringList& problems, bool sounding) {
    --pendingReads_;
    if (sounding) {
        if (!tracks.empty()) {
            measurement_.sounding = tracks.front();
            measurement_.useTable = false;
        }
    } else {
        measurement_.floats.insert(measurement_.floats.end(), tracks.begin(), tracks.end());
    }
    showMeasurement();
    recompute();
    emit logsRead();
    if (!problems.isEmpty()) services_.dialogs->message(this, problems.join(u'\n'));
}

bool TDischargeForm::openFile(const QString& path) {
    try {
        measurement_ = loadMeasurement(path);
    } catch (const SurveyError& error) {
        services_.dialogs->message(this, error.text());
        return false;
    }
    showMeasurement();
    recompute();
    markSaved(path);
    return true;
}

bool TDischargeForm::saveFile(const QString& path) {
    try {
        saveMeasurement(path, measurement_);
    } catch (const SurveyError& error) {
        services_.dialogs->message(this, error.text());
        return false;
    }
    markSaved(path);
    if (links_.saved) links_.saved(path, measurement_, result_);
    return true;
}

bool TDischargeForm::hasUnsavedChanges() const { return measurementInputsText(measurement_) != savedInputs_; }

QString TDischargeForm::recoveryPath() const {
    return QDir(services_.dataFolder()).filePath(QStringLiteral("测流恢复.json"));
}

void TDischargeForm::markSaved(const QString& path) {
    savedInputs_ = measurementInputsText(measurement_);
    savedPath_ = path;
    keepRecovery();
}

// The recovery file holds the measurement as a measurement file would, and
// the path it was last saved to; it is there only while there are unsaved
// changes, so its presence at the next opening means they were lost.
void TDischargeForm::keepRecovery() {
    recoveryTimer_->stop();
    // Until the last session's file has been offered, it is not ours to replace.
    if (!recoveryChecked_) return;
    const QString path = recoveryPath();
    QByteArray text;
    if (hasUnsavedChanges()) {
        nlohmann::ordered_json kept = nlohmann::ordered_json::parse(measurementInputsText(measurement_).toStdString());
        kept["saved_path"] = savedPath_.toStdString();
        const std::string dumped = kept.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace);
        text = QByteArray(dumped.data(), static_cast<qsizetype>(dumped.size()));
    }
    QPointer<TDischargeForm> form(this);
    recoveryWorker().start([form, path, text] {
        if (text.isEmpty()) {
            QFile::remove(path);
        } else {
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size()) file.commit();
        }
        QMetaObject::invokeMethod(
            qApp, [form] { if (form) emit form->recoveryKept(); }, Qt::QueuedConnection);
    });
}

void TDischargeForm::offerRecovery() {
    recoveryChecked_ = true;
    QFile file(recoveryPath());
    if (!file.open(QIODevice::ReadOnly)) {
        keepRecovery();
        return;
    }
    const QByteArray text = file.readAll();
    file.close();
    Measurement recovered;
    QString savedPath;
    try {
        recovered = measurementFromFileText(text);
        const auto kept = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (kept.is_object() && kept.value("saved_path", nlohmann::json()).is_string()) {
            savedPath = QString::fromStdString(kept.at("saved_path").get<std::string>());
        }
    } catch (const SurveyError&) {
        // Half written when the program stopped: nothing to offer.
        QFile::remove(recoveryPath());
        return;
    }
    const QString name = recovered.name.isEmpty() ? QStringLiteral("未命名") : recovered.name;
    const QString when = QFileInfo(recoveryPath()).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (!services_.dialogs->question(
            this, QStringLiteral("恢复测流"),
            QStringLiteral("测流窗口上次没有正常关闭，留下了未保存的测流“%1”（%2，%3 个浮标记录）。要恢复吗？"
                           "选“取消”则丢弃它。")
                .arg(name, when)
                .arg(recovered.floats.size()))) {
        QFile::remove(recoveryPath());
        return;
    }
    measurement_ = std::move(recovered);
    savedPath_ = savedPath;
    // Recovered, it is still unsaved: whatever was saved before is unknown here.
    savedInputs_.clear();
    showMeasurement();
    recompute();
}

bool TDischargeForm::saveThroughDialog() {
    const QString path = services_.dialogs->saveFileName(this, QStringLiteral("保存测流"),
                                                         savedPath_.isEmpty() ? suggestedPath(QStringLiteral("json"))
                                                                              : savedPath_,
                                                         QStringLiteral("测流文件 (*.json)"));
    return !path.isEmpty() && saveFile(path);
}

bool TDischargeForm::mayDiscard(const QString& action) {
    if (!hasUnsavedChanges()) return true;
    const QString name = measurement_.name.isEmpty() ? QStringLiteral("未命名") : measurement_.name;
    const int answer = services_.dialogs->choose(
        this, QStringLiteral("测流"),
        QStringLiteral("测流“%1”有未保存的修改。%2之前要保存吗？").arg(name, action),
        {QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("取消")});
    if (answer == 0) return saveThroughDialog();
    return answer == 1;
}

void TDischargeForm::reject() {
    if (closeMeasurement()) QDialog::reject();
}

bool TDischargeForm::exportReport(const QString& path) {
    const QString error = writeReportPdf(path, measurement_, result_);
    if (!error.isEmpty()) services_.dialogs->message(this, QStringLiteral("无法导出报告 %1：%2").arg(path, error));
    return error.isEmpty();
}

bool TDischargeForm::exportTable(const QString& path) {
    const QString error = writeVerticalsCsv(path, result_);
    if (!error.isEmpty()) services_.dialogs->message(this, QStringLiteral("无法导出表格 %1：%2").arg(path, error));
    return error.isEmpty();
}

void TDischargeForm::ButtonSoundingClick() {
    const QString path = services_.dialogs->openPositionLogs(this, logFolder(), false).value(0);
    if (!path.isEmpty()) loadSounding(path);
}

void TDischargeForm::ButtonAddFloatClick() {
    // The runs of one release are chosen together.
    const QStringList paths = services_.dialogs->openPositionLogs(this, logFolder(), true);
    if (!paths.isEmpty()) addFloats(paths);
}

QString TDischargeForm::logFolder() const { return services_.dataFolder() + QStringLiteral("/GPS_Data_LOG"); }

void TDischargeForm::ButtonRemoveFloatClick() {
    std::vector<int> rows;
    for (const QModelIndex& index : ListFloats->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        if (row < static_cast<int>(measurement_.floats.size()))
            measurement_.floats.erase(measurement_.floats.begin() + row);
    }
    showMeasurement();
    recompute();
}

void TDischargeForm::ButtonOpenClick() {
    if (!mayDiscard(QStringLiteral("打开另一个测流文件"))) return;
    const QString path =
        services_.dialogs->openFileName(this, services_.dataFolder(), QStringLiteral("测流文件 (*.json)"));
    if (!path.isEmpty()) openFile(path);
}

QString TDischargeForm::suggestedPath(const QString& extension) const {
    const QString name = measurement_.name.isEmpty() ? QStringLiteral("测流") : measurement_.name;
    // The name is typed by the operator: no folder of its own.
    QString fileName = name + u'.' + extension;
    fileName.replace(u'/', u'_').replace(u'\\', u'_');
    return QDir(services_.dataFolder()).filePath(fileName);
}

void TDischargeForm::ButtonSaveClick() { saveThroughDialog(); }

void TDischargeForm::ButtonReportClick() {
    const QString path = services_.dialogs->saveFileName(this, QStringLiteral("导出报告"), suggestedPath(QStringLiteral("pdf")),
                                                         QStringLiteral("PDF (*.pdf)"));
    if (!path.isEmpty()) exportReport(path);
}

void TDischargeForm::ButtonTableClick() {
    const QString path = services_.dialogs->saveFileName(this, QStringLiteral("导出表格"), suggestedPath(QStringLiteral("csv")),
                                                         QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty()) exportTable(path);
}

}  // namespace norvik
