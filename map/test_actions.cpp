#include "map/test_actions.h"

#include <QPointer>
#include <QPushButton>

#include <cmath>

#include "measure/geo_distance.h"
#include "platform/services.h"

namespace norvik {

namespace {

struct TestPosition {
    const char* jd;
    const char* wd;
};

constexpr TestPosition kA{"117.410639", "36.671211"};
constexpr TestPosition kB{"117.420639", "36.672211"};
constexpr TestPosition kC{"117.425639", "36.685211"};

QList<PageArgument> segment(const TestPosition& from, const TestPosition& to) {
    return {from.jd, from.wd, to.jd, to.wd};
}

void keepArmed(QTimer& timer) {
    if (!timer.isActive()) timer.start();
}

}  // namespace

TestActions::TestActions(MapPage& page, const Services& services, QWidget* dialogParent, QObject* parent)
    : QObject(parent), page_(page), services_(services), dialogParent_(dialogParent), timer_(this) {
    timer_.setObjectName(QStringLiteral("Timer1"));
    timer_.setInterval(services_.intervals.batchTestTickMs);
    connect(&timer_, &QTimer::timeout, this, &TestActions::Timer1Timer);
}

QList<QPushButton*> TestActions::createButtons(QWidget* parent) {
    struct ButtonDefinition {
        const char* name;
        const char* caption;
        void (TestActions::*handler)();
    };
    static constexpr ButtonDefinition definitions[] = {
        {"Button4", "call js function", &TestActions::Button4Click},
        {"Button5", "set  point line", &TestActions::Button5Click},
        {"Button6", "set start point", &TestActions::Button6Click},
        {"Button7", "set point line2", &TestActions::Button7Click},
        {"Button8", "clear", &TestActions::Button8Click},
        {"Button9", "batch test", &TestActions::Button9Click},
        {"Button10", "calc 2 gps distance", &TestActions::Button10Click},
    };
    QList<QPushButton*> buttons;
    for (const auto& definition : definitions) {
        auto* button = new QPushButton(QString::fromLatin1(definition.caption), parent);
        button->setObjectName(QString::fromLatin1(definition.name));
        button->setVisible(false);
        connect(button, &QPushButton::clicked, this, definition.handler);
        buttons << button;
    }
    return buttons;
}

void TestActions::callPage(const QString& function, const QList<PageArgument>& arguments, Continue next,
                           Continue failed) {
    QPointer<TestActions> self(this);
    page_.call(function, arguments,
               [self, next = std::move(next), failed = std::move(failed)](const PageCallResult& result) {
                   if (!self) return;
                   if (!result.ok) {
                       if (self->services_.dialogs) self->services_.dialogs->error(self->dialogParent_, result.error);
                       if (failed) failed();
                       return;
                   }
                   if (next) next();
               });
}

void TestActions::Button4Click() {
    QPointer<TestActions> self(this);
    page_.call(QStringLiteral("showInfo"), {"xyz"}, [self](const PageCallResult& result) {
        if (!self || !self->services_.dialogs) return;
        if (result.ok) {
            self->services_.dialogs->message(self->dialogParent_, result.value);
        } else {
            self->services_.dialogs->error(self->dialogParent_, result.error);
        }
    });
}

void TestActions::Button5Click() { callPage(QStringLiteral("add_line"), segment(kA, kB)); }

void TestActions::Button6Click() { callPage(QStringLiteral("set_start_point"), {kA.jd, kA.wd}); }

void TestActions::Button7Click() { callPage(QStringLiteral("add_line"), segment(kB, kC)); }

void TestActions::Button8Click() { callPage(QStringLiteral("remove_overlay"), {PageArgument::omitted()}); }

void TestActions::Button9Click() {
    totalTestCount_ = batchStartCount_;
    keepArmed(timer_);
}

void TestActions::Button10Click() {
    const double distance = GetDistance(QStringLiteral("36.665308"), QStringLiteral("117.399433"),
                                        QStringLiteral("36.665327"), QStringLiteral("117.39623"));
    const int wholeMetres = static_cast<int>(std::trunc(distance));
    if (services_.dialogs) services_.dialogs->message(dialogParent_, QString::asprintf("distance = %d m", wholeMetres));
}

void TestActions::Timer1Timer() {
    // A tick ends when its page calls have answered; one that comes due
    // before that is skipped, as a timer tick never overlaps its predecessor.
    if (batchTickRunning_) return;
    if (totalTestCount_ <= 0) {
        timer_.stop();
        if (services_.dialogs) services_.dialogs->message(dialogParent_, QStringLiteral("run over"));
        --totalTestCount_;
        return;
    }
    batchTickRunning_ = true;
    callPage(
        QStringLiteral("add_line"), segment(kA, kB),
        [this] {
            callPage(
                QStringLiteral("add_line"), segment(kB, kC), [this] { finishBatchTick(true); },
                [this] { finishBatchTick(false); });
        },
        [this] { finishBatchTick(false); });
}

void TestActions::finishBatchTick(bool drawn) {
    batchTickRunning_ = false;
    if (drawn) {
        --totalTestCount_;
    } else {
        // Error boxes do not wait; a run against a broken page would open one
        // every tick, so the run stops at the first failure.
        timer_.stop();
    }
}

}  // namespace norvik
