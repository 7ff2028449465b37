#include "app/main_form.h"
#include "record/record_writer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/choose_form.h"
#include "account/login_form.h"
#include "app/survey_data_panel.h"
#include "map/live_track.h"
#include "map/map_host.h"
#include "map/section_map_view.h"
#include "map/web_map_page.h"
#include "map/test_actions.h"
#include "measure/device_commands.h"
#include "measure/number_text.h"
#include "net/link_watch.h"
#include "net/public_unit.h"
#include "net/tcp_client.h"
#include "platform/fonts.h"
#include "platform/screen_fit.h"
#include "platform/services.h"
#include "platform/single_box.h"
#include "platform/text_input.h"
#include "platform/user_settings.h"
#include "platform/wheel_guard.h"
#include "platform/widgets.h"
#include "app/survey/discharge_form.h"
#include "app/station/station_tools.h"

namespace norvik {

TShape::TShape(QWidget* parent) : QWidget(parent) { setFixedSize(27, 27); }

void TShape::setBrushColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(color_);
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A click is a left press and release on the label; the second click of a
    // double-click is not another click.
    const bool click = event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    if (click && !afterDoubleClick_) emit clicked();
    afterDoubleClick_ = false;
}

void TClickLabel::mousePressEvent(QMouseEvent* event) {
    QLabel::mousePressEvent(event);
    afterDoubleClick_ = false;
}

void TClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    QLabel::mouseDoubleClickEvent(event);
    afterDoubleClick_ = true;
}

namespace {

QLabel* makeLabel(const QString& caption, const QString& name = {}) {
    auto* label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);  // device and server texts are shown as sent, never as markup
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

QLineEdit* makeEdit(const QString& text, const QString& name, const QString& accessibleName) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    edit->setAccessibleName(accessibleName);
    return edit;
}

const QString kCorrectedFlowHint =
    QStringLiteral("校正流速 = a·v² + b·v + c（米/秒），v 为运动速度；a、b、c 任一为空时不计算");

// A row: caption, control, unit.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(4);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    if (stretch) layout->addStretch();
    return layout;
}

}  // namespace

TMainForm::TMainForm(Services& services, QWidget* parent, MapPage* page)
    : QMainWindow(parent),
      services_(services),
      remembered_(std::make_unique<UserSettings>(services.userSettingsFile)),
      panel_(services.intervals.displayRefreshMs),
      log_(services) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("v1.2"));
    setFont(windowFont(16));
    buildLayout();
    placeOnScreen(typicalWindowFrame());

    hbTimer.setObjectName(QStringLiteral("hbTimer"));
    hbTimer.setInterval(services_.intervals.heartbeatMs);
    hbTimer.setTimerType(Qt::PreciseTimer);  // a coarse timer may be off by seconds at this length
    connect(&hbTimer, &QTimer::timeout, this, &TMainForm::hbTimerTimer);

    dataErrorBox_ = new SingleBox(services_.dialogs, this, false, [this](int count) {
        appendMemo(QStringLiteral("%1 另有 %2 条错误的数据").arg(services_.longTimeText(services_.clock->now())).arg(count));
    });
    // Rows are written on the writer's thread; one that fails ends up here as
    // a failing message's handling always has.
    writer_ = std::make_unique<RecordWriter>();
    log_.setWriter(writer_.get(), [this](const QString& reason) {
        status_.rejected(reason);
        showDataError(reason);
    });
    pageErrorBox_ = new SingleBox(services_.dialogs, this, true, [this](int count) {
        appendMemo(QStringLiteral("%1 另有 %2 条地图错误").arg(services_.longTimeText(services_.clock->now())).arg(count));
    });

    mapHost_ = std::make_unique<MapHost>(Panel4, services_, this);
    page_ = page ? page : &mapHost_->mapPage();
    liveTrack_ = std::make_unique<LiveTrack>(*page_, services_, this);
    liveTrack_->setErrorDisplay([this](const QString& text) { pageErrorBox_->show(text); });
    if (!page) {
        // A map page that died is loaded again and gets the track back from
        // the window's own record of it.
        WebMapPage& webPage = mapHost_->webMapPage();
        connect(&webPage, &WebMapPage::lost, this, [this](const QString& reason) {
            appendMemo(QStringLiteral("%1 %2，正在重新载入地图").arg(services_.longTimeText(services_.clock->now()), reason));
        });
        connect(&webPage, &WebMapPage::restored, this, [this] { liveTrack_->redraw(track_); });
    }
    testActions_ = std::make_unique<TestActions>(*page_, services_, this);
    testActions_->createButtons(Panel1);
    surveyData_ = new SurveyDataPanel(
        services_, *page_, [this](const QString& station, const QString& note) { return latestMark(station, note); },
        [this] { return currentTrack(); });
    mapSplitter_->addWidget(surveyData_);
    if (!page) connect(&mapHost_->webMapPage(), &WebMapPage::restored, surveyData_, &SurveyDataPanel::redrawMarks);
    sectionView_ = std::make_unique<MapSectionView>(*page_, mapHost_->picks(),
                                                    [this](const QString& text) { pageErrorBox_->show(text); });
    if (!page) connect(&mapHost_->webMapPage(), &WebMapPage::restored, sectionView_.get(), &MapSectionView::redraw);
    connect(surveyData_, &SurveyDataPanel::marksChanged, this, [this] {
        if (dischargeForm_) dischargeForm_->refreshMarks();
    });
    connect(&mapHost_->markClicks(), &MapMarkClicks::markClicked, surveyData_, &SurveyDataPanel::markClickedOnMap);
    setUpReplay();
    connect(sectionView_.get(), &MapSectionView::pickingChanged, this, [this](const QString& prompt) {
        picking_ = !prompt.isEmpty();
        StatusPick->setText(picking_ ? QStringLiteral("下一次点击地图：%1（Esc 放弃）").arg(prompt) : QString());
        StatusPick->setVisible(picking_);
    });
    qApp->installEventFilter(this);
    WheelGuard::installOnApplication();
    stationTools_ = new StationTools(services_, *this);

    FormCreate();
    restoreRemembered();
    rememberAsChanged();
}

TMainForm::~TMainForm() {
    // The 测流 window draws on the map through sectionView_, which goes first.
    delete dischargeForm_;
    FormDestroy();
}

void TMainForm::buildLayout() {
    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    Panel5 = new QFrame;
    Panel5->setObjectName(QStringLiteral("Panel5"));
    Panel5->setFixedHeight(69);
    Panel5->setFrameShape(QFrame::StyledPanel);
    Label14 = makeLabel(QStringLiteral("Norvik"), QStringLiteral("Label14"));
    QFont titleFont = windowFont(19);
    titleFont.setBold(true);
    Label14->setFont(titleFont);
    Label15 = makeLabel(QStringLiteral("野外定位与测深 · 轨迹、流速、回声测深与数据记录"), QStringLiteral("Label15"));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(Label14);
    titles->addWidget(Label15);
    ButtonSettings = new QToolButton;
    ButtonSettings->setObjectName(QStringLiteral("ButtonSettings"));
    ButtonSettings->setText(QStringLiteral("设置…"));
    ButtonSettings->setToolTip(QStringLiteral("服务器地址、日期与时间格式、天地图密钥、底图缓存上限"));
    connect(ButtonSettings, &QToolButton::clicked, this, &TMainForm::ButtonSettingsClick);
    auto* header = new QHBoxLayout(Panel5);
    header->setContentsMargins(12, 6, 12, 6);
    header->addLayout(titles);
    header->addStretch();
    header->addWidget(ButtonSettings, 0, Qt::AlignVCenter);
    outer->addWidget(Panel5);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    Panel2 = new QFrame;
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* mapArea = new QVBoxLayout(Panel2);
    mapArea->setContentsMargins(0, 0, 0, 0);
    Panel4 = new QFrame;
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The map, the charts when shown and the marks share the height. The
    // browser lies over Panel4 as a sibling, so Panel4 sits in a column of
    // its own: a splitter would take the browser for one of its panes.
    mapColumn_ = new QWidget;
    mapColumn_->setObjectName(QStringLiteral("MapColumn"));
    auto* column = new QVBoxLayout(mapColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Panel4, 1);
    mapSplitter_ = new QSplitter(Qt::Vertical);
    mapSplitter_->setObjectName(QStringLiteral("MapSplitter"));
    mapSplitter_->setChildrenCollapsible(false);
    mapSplitter_->addWidget(mapColumn_);
    mapSplitter_->setStretchFactor(0, 1);
    mapArea->addWidget(mapSplitter_, 1);
    body->addWidget(Panel2, 1);
    // The side panel scrolls on a short screen instead of making the window
    // taller than the screen; the map takes what is left.
    auto* panelScroll = new QScrollArea;
    panelScroll->setObjectName(QStringLiteral("Panel1Scroll"));
    panelScroll->setWidget(buildControlPanel());
    panelScroll->setWidgetResizable(true);
    panelScroll->setFrameShape(QFrame::NoFrame);
    panelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelScroll->setFixedWidth(Panel1->maximumWidth() + panelScroll->verticalScrollBar()->sizeHint().width());
    panelScroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The commands and the lamp stay in view at any height; the rest scrolls.
    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("PanelSide"));
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(0);
    QWidget* commands = buildCommandPanel();
    commands->setFixedWidth(panelScroll->width());
    sideLayout->addWidget(commands);
    sideLayout->addWidget(panelScroll, 1);
    body->addWidget(side);
    outer->addLayout(body, 1);
    setCentralWidget(central);
    buildStatusBar();
    buildDischargeDock();
}

void TMainForm::buildStatusBar() {
    auto* bar = statusBar();
    bar->setFont(windowFont(12));
    bar->setSizeGripEnabled(true);
    auto add = [bar](QLabel*& label, const char* name, int stretch) {
        label = makeLabel(QString(), QString::fromLatin1(name));
        label->setContentsMargins(6, 0, 6, 0);
        bar->addPermanentWidget(label, stretch);
    };
    add(StatusPick, "StatusPick", 0);
    StatusPick->setStyleSheet(QStringLiteral("color: #1f4e9c; font-weight: bold;"));
    StatusPick->hide();
    add(StatusWarning, "StatusWarning", 1);
    StatusWarning->setStyleSheet(QStringLiteral("color: #b05a00; font-weight: bold;"));
    add(StatusPosition, "StatusPosition", 0);
    StatusPosition->setToolTip(QStringLiteral("最新定位：纬度 经度"));
    add(StatusLink, "StatusLink", 0);
    add(StatusDevice, "StatusDevice", 0);
    add(StatusFix, "StatusFix", 0);
    add(StatusRecord, "StatusRecord", 0);
    add(StatusRejected, "StatusRejected", 0);

    statusTimer_.setInterval(services_.intervals.statusTickMs);
    connect(&statusTimer_, &QTimer::timeout, this, &TMainForm::refreshStatus);
    // The link is watched from the start, so the bar is right behind the login too.
    linkWatch_ = new LinkWatch(*services_.clock, services_.intervals.linkWatchMs, this);
    connect(linkWatch_, &LinkWatch::changed, this, [this](const LinkStatus& link) {
        status_.setLink(link);
        refreshStatus();
    });
    linkWatch_->poll();
}

void TMainForm::refreshStatus() {
    const QDateTime now = services_.clock->now();
    status_.setRecording(bEnableRecord, QFileInfo(log_.positionLogPath()).fileName());
    StatusLink->setText(status_.linkText(services_.settings.longTimeFormat));
    StatusDevice->setText(status_.deviceText());
    StatusFix->setText(status_.fixText(now));
    StatusFix->setToolTip(status_.fixToolTip());
    StatusRecord->setText(status_.recordingText());
    StatusRejected->setText(status_.rejectedText());
    StatusRejected->setToolTip(status_.lastRejection().isEmpty() ? QStringLiteral("自启动以来无法解析或解码的数据")
                                                                 : QStringLiteral("最近一次：") + status_.lastRejection());
    const QString warning = status_.warning(now);
    StatusWarning->setText(warning);
    // The lamp: green while positioning, amber while it is in trouble, red when stopped.
    const WorkStatus::Lamp lamp = start_gps_function ? status_.lamp(now) : WorkStatus::Lamp::Stopped;
    if (start_gps_function) {
        const bool trouble = lamp == WorkStatus::Lamp::LinkDown || lamp == WorkStatus::Lamp::NoFix;
        Shape1->setBrushColor(trouble ? QColor(255, 176, 0) : QColor(0, 128, 0));
    }
    LabelLamp->setText(WorkStatus::lampText(lamp));
}

QWidget* TMainForm::buildCommandPanel() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("PanelCommands"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* panel = new QVBoxLayout(frame);
    panel->setContentsMargins(8, 4, 8, 4);
    panel->setSpacing(2);
    Button1 = makeButton(QStringLiteral("开启定位"), QStringLiteral("Button1"));
    ButtonStartRecord = makeButton(QStringLiteral("开始记录"), QStringLiteral("ButtonStartRecord"));
    Button3 = makeButton(QStringLiteral("寻找设备"), QStringLiteral("Button3"));
    Button3->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    Button2 = makeButton(QStringLiteral("结束定位"), QStringLiteral("Button2"));
    ButtonStopRecord = makeButton(QStringLiteral("结束记录"), QStringLiteral("ButtonStopRecord"));
    auto* commands = new QGridLayout;
    commands->setSpacing(4);
    commands->addWidget(Button1, 0, 0);
    commands->addWidget(ButtonStartRecord, 0, 1);
    commands->addWidget(Button3, 0, 2, 2, 1);
    commands->addWidget(Button2, 1, 0);
    commands->addWidget(ButtonStopRecord, 1, 1);
    panel->addLayout(commands);

    Shape1 = new TShape;
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape2 = new TShape;
    Shape2->setObjectName(QStringLiteral("Shape2"));
    Shape2->setVisible(false);
    Shape3 = new TShape;
    Shape3->setObjectName(QStringLiteral("Shape3"));
    Shape3->setVisible(false);
    LabelLamp = makeLabel(QStringLiteral("未定位"), QStringLiteral("LabelLamp"));
    const QString lampHint = WorkStatus::lampToolTip();
    Shape1->setToolTip(lampHint);
    LabelLamp->setToolTip(lampHint);
    panel->addLayout(row({Shape1, LabelLamp, Shape2, Shape3}));
    EditRecordLabel = makeEdit(QString(), QStringLiteral("EditRecordLabel"), QStringLiteral("记录标签"));
    EditRecordLabel->setPlaceholderText(QStringLiteral("可选，如 测深、浮标 3"));
    EditRecordLabel->setToolTip(QStringLiteral("记录的标签：开始记录前或记录中输入，保存在记录文件旁"
                                               "（同名的 .label 文件），在选择记录时显示"));
    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(4);
    labelRow->addWidget(makeLabel(QStringLiteral("记录标签")));
    labelRow->addWidget(EditRecordLabel, 1);
    panel->addLayout(labelRow);

    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TMainForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);
    connect(ButtonStartRecord, &QPushButton::clicked, this, &TMainForm::ButtonStartRecordClick);
    connect(ButtonStopRecord, &QPushButton::clicked, this, &TMainForm::ButtonStopRecordClick);
    connect(EditRecordLabel, &QLineEdit::editingFinished, this, [this] {
        if (bEnableRecord) keepRecordLabel();
    });
    return frame;
}

QWidget* TMainForm::buildControlPanel() {
    Panel1 = new QFrame;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedWidth(302);
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto* panel = new QVBoxLayout(Panel1);
    panel->setContentsMargins(8, 4, 8, 4);
    panel->setSpacing(2);

    Button11 = makeButton(QStringLiteral("查看历史数据文件"), QStringLiteral("Button11"));
    auto* ButtonDischarge = makeButton(QStringLiteral("测流"), QStringLiteral("ButtonDischarge"));
    panel->addLayout(row({Button11, ButtonDischarge}, false));

    Edit1 = makeEdit(QStringLiteral("0"), QStringLiteral("Edit1"), QStringLiteral("运动距离"));
    Edit2 = makeEdit(QStringLiteral("0"), QStringLiteral("Edit2"), QStringLiteral("运动时间"));
    Edit3 = makeEdit(QStringLiteral("0"), QStringLiteral("Edit3"), QStringLiteral("运动速度"));
    for (QLineEdit* edit : {Edit1, Edit2, Edit3}) edit->setFixedWidth(120);
    ComboBox2 = new QComboBox;
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setAccessibleName(QStringLiteral("速度模式"));
    ComboBox2->addItems({QStringLiteral("即时速度"), QStringLiteral("平均速度")});
    ComboBox2->setCurrentIndex(1);
    panel->addLayout(row({makeLabel(QStringLiteral("运动距离")), Edit1, makeLabel(QStringLiteral("(米)"))}));
    panel->addLayout(row({makeLabel(QStringLiteral("运动时间")), Edit2, makeLabel(QStringLiteral("(秒)"))}));
    panel->addLayout(row({makeLabel(QStringLiteral("速度模式")), ComboBox2}));
    panel->addLayout(row({makeLabel(QStringLiteral("运动速度")), Edit3, makeLabel(QStringLiteral("(米/秒)"))}));

    Label11 = makeLabel(QStringLiteral("收到GPS数据：0 "), QStringLiteral("Label11"));
    Button12 = makeButton(QStringLiteral("手动保存"), QStringLiteral("Button12"));
    auto* captureRow = row({Label11}, true);
    captureRow->addWidget(Button12);
    panel->addLayout(captureRow);

    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setAccessibleName(QStringLiteral("位置刷新频率"));
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // a typed period is not added to the list
    for (int i = 1; i <= 10; ++i) ComboBox1->addItem(QString::number(i));
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setFixedWidth(80);
    ComboBox1->setToolTip(QStringLiteral("位置刷新频率：1 到 200 之间的整数（秒）"));
    panel->addLayout(row({makeLabel(QStringLiteral("位置刷新频率")), ComboBox1, makeLabel(QStringLiteral("秒"))}));

    LabelInfo = makeLabel(QString(), QStringLiteral("LabelInfo"));
    LabelGPS = makeLabel(QStringLiteral("当前：,N,E"), QStringLiteral("LabelGPS"));
    Label1 = new TClickLabel(QStringLiteral("电量： 信号:"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setCursor(Qt::PointingHandCursor);
    Label10 = makeLabel(QString(), QStringLiteral("Label10"));
    Label12 = makeLabel(QString(), QStringLiteral("Label12"));
    // Labels that incoming data rewrites have a fixed size: a new text then
    // repaints the label alone instead of laying out the whole window again
    // (an edit's size never follows its text).
    const int rowWidth = Panel1->maximumWidth() - panel->contentsMargins().left() - panel->contentsMargins().right() -
                         2 * Panel1->frameWidth();
    Label11->setFixedSize(180, 20);
    for (QLabel* label : {LabelInfo, LabelGPS, static_cast<QLabel*>(Label1), Label10, Label12}) {
        label->setFixedSize(rowWidth, 20);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        panel->addWidget(label);
    }
    // The raw position text is long; a smaller font keeps it on its one row.
    Label12->setFont(windowFont(10));

    LabelZJ = makeLabel(QString(), QStringLiteral("LabelZJ"));
    LabelZQ = makeLabel(QString(), QStringLiteral("LabelZQ"));
    LabelZY = makeLabel(QString(), QStringLiteral("LabelZY"));
    for (QLabel* label : {LabelZJ, LabelZQ, LabelZY}) label->setFixedSize(180, 20);
    panel->addLayout(row({makeLabel(QStringLiteral("最近目标：")), LabelZJ}));
    panel->addLayout(row({makeLabel(QStringLiteral("最强目标：")), LabelZQ}));
    panel->addLayout(row({makeLabel(QStringLiteral("最远目标：")), LabelZY}));

    Edita = makeEdit(QString(), QStringLiteral("Edita"), QStringLiteral("校正参数 a"));
    Editb = makeEdit(QString(), QStringLiteral("Editb"), QStringLiteral("校正参数 b"));
    Editc = makeEdit(QString(), QStringLiteral("Editc"), QStringLiteral("校正参数 c"));
    for (QLineEdit* edit : {Edita, Editb, Editc}) edit->setFixedWidth(50);
    panel->addLayout(row({makeLabel(QStringLiteral("校正参数: a")), Edita, makeLabel(QStringLiteral("b")), Editb,
                          makeLabel(QStringLiteral("c")), Editc}));
    EditJZLS = makeEdit(QString(), QStringLiteral("EditJZLS"), QStringLiteral("校正流速"));
    EditJZLS->setFixedWidth(120);
    EditJZLS->setToolTip(kCorrectedFlowHint);
    panel->addLayout(row({makeLabel(QStringLiteral("校正流速：")), EditJZLS, makeLabel(QStringLiteral("(米/秒)"))}));
    for (QLineEdit* edit : {Edita, Editb, Editc}) {
        edit->setToolTip(kCorrectedFlowHint);
        connect(edit, &QLineEdit::textChanged, this, [edit] {
            // An empty coefficient is allowed (EditJZLS stays empty); anything else must be a number.
            const bool usable = trimInput(edit->text()).isEmpty() || decimalNumber(edit->text()).has_value();
            markField(edit, usable ? QString() : QStringLiteral("系数须为数字，例如 0.5 或 -1.2"), kCorrectedFlowHint);
        });
    }

    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("事件记录"));
    Memo1->setReadOnly(true);
    Memo1->setMinimumSize(241, 193);
    panel->addWidget(Memo1, 1);

    connect(Label1, &TClickLabel::clicked, this, &TMainForm::Label1Click);
    connect(ComboBox1, &QComboBox::editTextChanged, this, &TMainForm::ComboBox1Change);
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, &TMainForm::ComboBox2Change);
    connect(Button11, &QPushButton::clicked, this, &TMainForm::Button11Click);
    connect(Button12, &QPushButton::clicked, this, &TMainForm::Button12Click);
    connect(ButtonDischarge, &QPushButton::clicked, this, &TMainForm::openDischargeForm);
    return Panel1;
}

void TMainForm::FormCreate() {
    strContext.clear();
    for (QLineEdit* edit : {Edita, Editb, Editc, EditJZLS}) edit->clear();
    LabelInfo->clear();
    Button1->setEnabled(true);
    Button3->setEnabled(true);
    ButtonStartRecord->setEnabled(false);
    Button2->setEnabled(false);
    ButtonStopRecord->setEnabled(false);
    Shape1->setBrushColor(QColor(255, 0, 0));
}

void TMainForm::placeOnScreen(const QMargins& frame) {
    const QScreen* screen = QApplication::primaryScreen();
    if (!screen) {
        resize(kClientSize);
        return;
    }
    setGeometry(fitToScreen(kClientSize, screen->availableGeometry(), frame));
}

void TMainForm::restoreRemembered() {
    const QByteArray saved = remembered_->value(remembered::windowGeometry).toByteArray();
    if (!saved.isEmpty()) {
        // Qt moves a window saved on a screen that is gone back onto this one;
        // one that is larger than this screen is fitted like a first start.
        const QScreen* screen = QApplication::primaryScreen();
        if (restoreGeometry(saved) && screen && !screen->availableGeometry().contains(geometry())) {
            placeOnScreen(typicalWindowFrame());
        }
    }
    // The 测流 panel where it was: docked or floating, open or closed.
    if (restoreState(remembered_->value(remembered::windowState).toByteArray()) && !dischargeDock_->isHidden()) {
        ensureDischargeForm();
    }
    Edita->setText(remembered_->text(remembered::coefficientA));
    Editb->setText(remembered_->text(remembered::coefficientB));
    Editc->setText(remembered_->text(remembered::coefficientC));
    const QString period = remembered_->text(remembered::refreshPeriod);
    if (readRefreshPeriod(period).check == RefreshPeriod::Valid) ComboBox1->setEditText(period);
    ComboBox2->setCurrentIndex(remembered_->number(remembered::speedMode, ComboBox2->currentIndex(), 0, 1));
}

void TMainForm::rememberAsChanged() {
    const std::pair<QLineEdit*, const char*> coefficients[] = {
        {Edita, remembered::coefficientA}, {Editb, remembered::coefficientB}, {Editc, remembered::coefficientC}};
    for (const auto& coefficient : coefficients) {
        // Named, not a structured binding: clang 14 cannot capture those.
        const char* key = coefficient.second;
        connect(coefficient.first, &QLineEdit::textChanged, this,
                [this, key](const QString& text) { remembered_->setValue(key, text); });
    }
    connect(ComboBox1, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (readRefreshPeriod(text).check == RefreshPeriod::Valid) remembered_->setValue(remembered::refreshPeriod, text);
    });
    connect(ComboBox2, &QComboBox::currentIndexChanged, this,
            [this](int index) { remembered_->setValue(remembered::speedMode, index); });
}

void TMainForm::ButtonSettingsClick() {
    if (editSettings(services_, this)) mapHost_->applyTileSettings();
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // Once the window manager has framed the window, its real decorations
    // replace the assumed ones if the window would not fit with them.
    QTimer::singleShot(0, this, [this] {
        const QScreen* screen = QApplication::primaryScreen();
        if (!screen || screen->availableGeometry().contains(frameGeometry())) return;
        const QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                             frameGeometry().right() - geometry().right(),
                             frameGeometry().bottom() - geometry().bottom());
        placeOnScreen(frame);
    });
    // The splitter first shared a height the window no longer has.
    QTimer::singleShot(0, this, [this] { shareMapColumn(); });
    // The dialogs run once the window's show has completed, inside the event
    // loop; a window already set up for work (a test's) needs none.
    QTimer::singleShot(0, this, [this] {
        if (!hbTimer.isActive()) FormShow();
    });
}

void TMainForm::FormShow() {
    bEnableRecord = false;
    LoginForm = new TLoginForm(services_, this);
    LoginForm->exec();
    if (!LoginForm->bLoginOk) {
        QCoreApplication::exit(0);
        hide();
        return;
    }
    ChooseForm = new TChooseForm(services_, this);
    ChooseForm->exec();
    if (ChooseForm->isExit) {
        close();
        return;
    }
    map_type = ChooseForm->map_type;
    startWorking();
}

void TMainForm::startWorking() {
    if (FIocpClientSocket) {
        FIocpClientSocket->setReceiveHandler([this](const Delivery& delivery) { OnRecvdBuffer3(delivery); });
        FIocpClientSocket->setConnectedHandler([this](RemoteContext& context) { OnContextConnected(context); });
    }
    hbTimer.start();
    const qsizetype device = arrayDeviceID.indexOf(chooseDeviceID);
    status_.setDevice(arrayDeviceName.value(device), chooseDeviceID);
    statusTimer_.start();
    refreshStatus();
    appendMemo(QStringLiteral("%1登录服务器成功").arg(services_.longTimeText(services_.clock->now())));
    for (QLabel* label : {LabelZJ, LabelZQ, LabelZY, Label10, Label12}) label->clear();
    start_gps_function = false;
    mapHost_->loadMapPage(map_type);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        remembered_->setValue(remembered::windowGeometry, saveGeometry());
        remembered_->setValue(remembered::windowState, saveState());
        event->accept();
    } else {
        event->ignore();
    }
}

bool TMainForm::FormCloseQuery() {
    if (start_gps_function) {
        services_.dialogs->message(this, QStringLiteral("正在定位，请结束定位后退出"));
        return false;
    }
    // An unsaved measurement in the 测流 panel is asked about before it goes
    // with the program, the panel shown so the operator sees what is meant.
    if (dischargeForm_ && dischargeForm_->hasUnsavedChanges()) {
        dischargeDock_->show();
        if (!dischargeForm_->closeMeasurement()) return false;
    }
    return true;
}

void TMainForm::FormDestroy() {
    hbTimer.stop();
    if (!FIocpClientSocket) return;
    close_connect();
    FIocpClientSocket->close(services_.intervals.tearDownWaitMs);
    delete FIocpClientSocket;
    FIocpClientSocket = nullptr;
}

void TMainForm::close_connect() {
    SpinLockGuard lock(FSpinLock);
    for (int i = 0; i < FIocpClientSocket->count(); ++i) {
        RemoteContext* context = FIocpClientSocket->item(i);
        context->setAutoReConnect(false);
        context->close();
    }
    FIocpClientSocket->waitForContext(services_.intervals.tearDownWaitMs);
    FIocpClientSocket->clearContexts();
}

void TMainForm::OnContextConnected(RemoteContext& context) {
    appendMemo(QStringLiteral("%1连接服务器成功").arg(services_.longTimeText(services_.clock->now())));
    context.send(loginbufArray);
}

void TMainForm::appendMemo(const QString& line) { Memo1->appendPlainText(line); }

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (!picking_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
        return QMainWindow::eventFilter(watched, event);
    }
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return QMainWindow::eventFilter(watched, event);
    // Taken before any shortcut, dialog or text box sees it: the key is the pick's.
    event->accept();
    if (event->type() == QEvent::KeyPress) sectionView_->cancelPick();
    return true;
}

}  // namespace norvik
