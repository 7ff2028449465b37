#include "app/station/station_chooser.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/station/catalogue_worker.h"
#include "measure/number_text.h"
#include "platform/fonts.h"
#include "platform/services.h"
#include "platform/widgets.h"

namespace norvik {

TStationChooser::TStationChooser(Services& services, CatalogueWorker& reader, CatalogueWorker& writer,
                                 const QString& currentUid, QWidget* parent)
    : QDialog(parent), services_(services), writer_(writer) {
    setObjectName(QStringLiteral("StationChooser"));
    setWindowTitle(QStringLiteral("今天的测站"));
    setFont(windowFont(13));

    ComboStation = new QComboBox;
    ComboStation->setObjectName(QStringLiteral("ComboStation"));
    ComboStation->setAccessibleName(QStringLiteral("测站"));
    ComboStation->setMinimumWidth(260);
    auto line = [](const char* name, const QString& caption) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(caption);
        return edit;
    };
    EditName = line("EditName", QStringLiteral("站名"));
    EditCode = line("EditCode", QStringLiteral("测站代码"));
    EditLatitude = line("EditLatitude", QStringLiteral("纬度"));
    EditLongitude = line("EditLongitude", QStringLiteral("经度"));
    EditGaugeDatum = line("EditGaugeDatum", QStringLiteral("水尺零点高程"));
    EditDatumName = line("EditDatumName", QStringLiteral("高程系统"));
    EditLatitude->setPlaceholderText(QStringLiteral("度，南纬为负"));
    EditLongitude->setPlaceholderText(QStringLiteral("度，西经为负"));
    EditGaugeDatum->setPlaceholderText(QStringLiteral("米"));
    EditDatumName->setPlaceholderText(QStringLiteral("例如 1985国家高程基准"));
    auto* fresh = new QGroupBox(QStringLiteral("或新建测站"));
    auto* form = new QFormLayout(fresh);
    form->addRow(QStringLiteral("站名："), EditName);
    form->addRow(QStringLiteral("测站代码："), EditCode);
    form->addRow(QStringLiteral("纬度："), EditLatitude);
    form->addRow(QStringLiteral("经度："), EditLongitude);
    form->addRow(QStringLiteral("水尺零点高程："), EditGaugeDatum);
    form->addRow(QStringLiteral("高程系统："), EditDatumName);

    ButtonOk = makeButton(QStringLiteral("确定"), QStringLiteral("ButtonOk"));
    ButtonCancel = makeButton(QStringLiteral("取消"), QStringLiteral("ButtonCancel"));
    connect(ButtonOk, &QPushButton::clicked, this, &TStationChooser::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &TStationChooser::reject);

    auto* note = new QLabel(QStringLiteral("今天的记录、标记和测流都归入这个测站，当天不再询问。"));
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("测站：")));
    top->addWidget(ComboStation, 1);
    layout->addLayout(top);
    layout->addWidget(fresh);
    layout->addWidget(note);
    layout->addLayout(dialogButtonRow(ButtonOk, ButtonCancel));

    reader.ask(
        this, [](Catalogue& catalogue) { return catalogue.stations(); },
        [this, currentUid](std::vector<Station> stations) {
            stations_ = std::move(stations);
            ComboStation->clear();
            for (const Station& s : stations_) ComboStation->addItem(QStringLiteral("%1（%2）").arg(s.name, s.code), s.stamp.uid);
            ComboStation->setCurrentIndex(std::max(0, ComboStation->findData(currentUid)));
            emit listed();
        });
}

void TStationChooser::accept() {
    const QString name = EditName->text().trimmed();
    const QString code = EditCode->text().trimmed();
    if (name.isEmpty() && code.isEmpty()) {
        const int index = ComboStation->currentIndex();
        if (index < 0 || index >= int(stations_.size())) {
            services_.dialogs->message(this, QStringLiteral("请选择测站，或填写新测站的站名和代码"));
            return;
        }
        emit chosen(stations_[size_t(index)]);
        QDialog::accept();
        return;
    }
    if (name.isEmpty() || code.isEmpty()) {
        services_.dialogs->message(this, QStringLiteral("新测站需要站名和测站代码"));
        return;
    }
    Station station;
    station.name = name;
    station.code = code;
    const struct {
        QLineEdit* edit;
        std::optional<double>* value;
        double limit;
        QString caption;
    } numbers[] = {{EditLatitude, &station.latitude, 90, QStringLiteral("纬度")},
                   {EditLongitude, &station.longitude, 180, QStringLiteral("经度")},
                   {EditGaugeDatum, &station.gaugeDatum, 1e4, QStringLiteral("水尺零点高程")}};
    for (const auto& field : numbers) {
        const QString text = field.edit->text().trimmed();
        if (text.isEmpty()) continue;
        const auto value = decimalNumber(text);
        if (!value || std::abs(*value) > field.limit) {
            services_.dialogs->message(this, QStringLiteral("%1“%2”不是有效的数").arg(field.caption, text));
            return;
        }
        *field.value = value;
    }
    station.datumName = EditDatumName->text().trimmed();
    writer_.ask(
        this, [station](Catalogue& catalogue) { return catalogue.saveStation(station); },
        [this](const Station& saved) {
            emit chosen(saved);
            QDialog::accept();
        },
        [this](const QString& error) { services_.dialogs->message(this, error); });
}

}  // namespace norvik
