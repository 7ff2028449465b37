#include "map/history_replay.h"

#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include "record/text_file.h"

namespace norvik {

bool replayPosition(const QString& line, QString& longitude, QString& latitude) {
    qsizetype commas[4];
    int found = 0;
    for (qsizetype from = 0; found < 4; ++found) {
        const qsizetype comma = line.indexOf(u',', from);
        if (comma < 0) break;
        commas[found] = comma;
        from = comma + 1;
    }
    if (found < 3) return false;
    const qsizetype longitudeEnd = found == 4 ? commas[3] : line.size();
    latitude = line.sliced(commas[0] + 1, commas[1] - commas[0] - 1);
    longitude = line.sliced(commas[2] + 1, longitudeEnd - commas[2] - 1);
    return true;
}

HistoryReplay* HistoryReplay::start(QWidget* parent, const Services& services, MapPage& page) {
    const QString fileName = services.dialogs->openFileName(parent);
    if (fileName.isEmpty()) return nullptr;
    auto* replay = new HistoryReplay(parent, services, page, fileName);
    // The map is cleared before the file is read, whatever the file holds.
    replay->callPage(QStringLiteral("remove_overlay"), {PageArgument::omitted()}, &HistoryReplay::readFile);
    return replay;
}

HistoryReplay::HistoryReplay(QWidget* parent, const Services& services, MapPage& page, QString fileName)
    : QObject(parent), services_(services), page_(page), fileName_(std::move(fileName)) {
    stepTimer_.setSingleShot(true);
    connect(&stepTimer_, &QTimer::timeout, this, &HistoryReplay::drawNextSegment);
}

void HistoryReplay::callPage(const QString& function, const QList<PageArgument>& arguments, Step next) {
    // The replay may be gone (its window closed) before the page answers.
    QPointer<HistoryReplay> self(this);
    page_.call(function, arguments, [self, next](const PageCallResult& result) {
        if (!self) return;
        if (!result.ok) {
            self->fail(result.error);
            return;
        }
        (self.data()->*next)();
    });
}

void HistoryReplay::readFile() {
    if (!QFileInfo::exists(fileName_)) return end();
    TextLines loaded = loadTextLines(fileName_);
    if (!loaded.outcome) return fail(loaded.outcome.error);
    lines_ = std::move(loaded.lines);
    if (lines_.size() < 2) return end();
    drawStartPoint();
}

bool HistoryReplay::takeNextPosition() {
    // A line with fewer than four fields (an empty or truncated line) has no
    // position and is passed over.
    while (nextLine_ < lines_.size()) {
        if (replayPosition(lines_.at(nextLine_++), temp_src_jd, temp_src_wd)) return true;
    }
    return false;
}

void HistoryReplay::drawStartPoint() {
    if (!takeNextPosition()) return complete();
    temp_src_old_jd = temp_src_jd;
    temp_src_old_wd = temp_src_wd;
    callPage(QStringLiteral("set_start_point"), {temp_src_jd, temp_src_wd}, &HistoryReplay::drawNextSegment);
}

void HistoryReplay::drawNextSegment() {
    if (!takeNextPosition()) return complete();
    callPage(QStringLiteral("add_line"), {temp_src_old_jd, temp_src_old_wd, temp_src_jd, temp_src_wd},
             &HistoryReplay::segmentDrawn);
}

void HistoryReplay::segmentDrawn() {
    temp_src_old_jd = temp_src_jd;
    temp_src_old_wd = temp_src_wd;
    stepTimer_.start(services_.intervals.replayStepMs);
}

void HistoryReplay::complete() {
    lines_.clear();
    services_.dialogs->message(window(), QStringLiteral("数据加载完成"));
    end();
}

void HistoryReplay::fail(const QString& error) {
    lines_.clear();
    if (errorDisplay_) {
        errorDisplay_(error);
    } else {
        services_.dialogs->error(window(), error);
    }
    end();
}

void HistoryReplay::end() {
    stepTimer_.stop();
    emit finished();
    deleteLater();
}

QWidget* HistoryReplay::window() const { return qobject_cast<QWidget*>(parent()); }

}  // namespace norvik
