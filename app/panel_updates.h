#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

class QLabel;
class QLineEdit;

namespace norvik {

// Shows incoming data in the side panel at most once per interval: the latest
// text of each control is kept here and written to the control when the
// interval ends, so a burst of fixes costs one repaint instead of one each.
// Whoever needs a value (a log row, the capture line) reads it here and gets
// the latest, whether it has been painted yet or not. An interval of 0 writes
// every text at once.
class PanelUpdates : public QObject {
    Q_OBJECT
public:
    explicit PanelUpdates(int intervalMs, QObject* parent = nullptr);

    void setInterval(int intervalMs);
    int interval() const { return intervalMs_; }

    // `asToolTip` also makes the text the label's tooltip (a text too long for its row).
    void setText(QLabel* label, const QString& text, bool asToolTip = false);
    void setText(QLineEdit* edit, const QString& text);
    QString text(const QLabel* label) const;
    QString text(const QLineEdit* edit) const;

    // Writes what is pending now.
    void flush();
    int flushes() const { return flushes_; }

private:
    struct Pending {
        QLabel* label;
        QLineEdit* edit;
        QString text;
        bool asToolTip;
    };
    static void write(const Pending& pending);
    Pending* find(const QObject* control);
    const Pending* find(const QObject* control) const;
    void schedule();

    int intervalMs_;
    QTimer timer_;
    std::vector<Pending> pending_;  // a dozen controls at most: a plain search is fastest
    int flushes_ = 0;
};

}  // namespace norvik
