#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace norvik {

class Dialogs;

// One box of a kind at a time. A flood of bad data or failing writes would
// otherwise stack boxes over the window until its buttons cannot be reached.
// While the box is open, further texts are counted instead of shown; when it
// closes, `reportSuppressed` hears how many there were (only when there were
// any). The box leaves its window usable.
class SingleBox final : public QObject {
    Q_OBJECT
public:
    SingleBox(Dialogs* const& dialogs, QWidget* parent, bool error, std::function<void(int)> reportSuppressed);

    void show(const QString& text);
    void setReportSuppressed(std::function<void(int)> report) { reportSuppressed_ = std::move(report); }

    bool isOpen() const { return open_; }
    int suppressed() const { return suppressed_; }

private:
    void closed();

    Dialogs* const& dialogs_;
    QPointer<QWidget> parent_;
    bool error_;
    std::function<void(int)> reportSuppressed_;
    bool open_ = false;
    int suppressed_ = 0;
};

}  // namespace norvik
