#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include "map/map_page.h"

class QPushButton;
class QWidget;

namespace norvik {

struct Services;

// The main window's hidden developer buttons: single page calls with fixed
// test positions, a batch test that draws the same two segments on every
// Timer1 tick, and a distance check.
class TestActions final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchTestCount = 50000;

    TestActions(MapPage& page, const Services& services, QWidget* dialogParent = nullptr, QObject* parent = nullptr);

    // Creates Button4..Button10, hidden, on `parent` with their captions and
    // connects each to its handler here.
    QList<QPushButton*> createButtons(QWidget* parent);

    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Timer1Timer();

    QTimer& Timer1() { return timer_; }
    int total_test_count() const { return totalTestCount_; }
    // The count "batch test" starts from; kBatchTestCount unless a test sets it.
    void setBatchStartCount(int count) { batchStartCount_ = count; }

private:
    using Continue = std::function<void()>;
    // One button's page call: a failure goes to the error display and ends the
    // action with `failed`; a success continues with `next`.
    void callPage(const QString& function, const QList<PageArgument>& arguments, Continue next = {},
                  Continue failed = {});
    void finishBatchTick(bool drawn);

    MapPage& page_;
    const Services& services_;
    QWidget* dialogParent_;
    QTimer timer_;
    int totalTestCount_ = 0;
    int batchStartCount_ = kBatchTestCount;
    bool batchTickRunning_ = false;
};

}  // namespace norvik
