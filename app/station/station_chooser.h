#pragma once

#include <QDialog>

#include <vector>

#include "station/catalogue.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace norvik {

struct Services;
class CatalogueWorker;

// The station of the day's work: one of the catalogue's, or a new one
// (name and code, and where known its position and gauge datum).
class TStationChooser final : public QDialog {
    Q_OBJECT
public:
    TStationChooser(Services& services, CatalogueWorker& reader, CatalogueWorker& writer, const QString& currentUid,
                    QWidget* parent = nullptr);

    QComboBox* ComboStation;
    QLineEdit* EditName;
    QLineEdit* EditCode;
    QLineEdit* EditLatitude;
    QLineEdit* EditLongitude;
    QLineEdit* EditGaugeDatum;
    QLineEdit* EditDatumName;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

    void accept() override;

signals:
    // The station chosen (or made), once it is in the catalogue.
    void chosen(const Station& station);
    void listed();

private:
    Services& services_;
    CatalogueWorker& writer_;
    std::vector<Station> stations_;
};

}  // namespace norvik
