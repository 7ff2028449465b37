#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <deque>
#include <memory>

#include "map/map_page.h"

class QWebEnginePage;
class QWebEngineView;

namespace norvik::testing {

// Folder of the test executable, where the build puts the map pages.
QString executableDir();

// Loads `url` into `page` and waits for the load to end; true when it loaded.
bool loadAndWait(QWebEnginePage& page, const QUrl& url, int timeoutMs = 20000);

// Runs `script` in the page's own world without the bridge and waits for its value.
QVariant evaluate(QWebEnginePage& page, const QString& script);

// What the map page script reports about its drawing (window.norvikTrack).
QJsonObject trackSnapshot(QWebEnginePage& page);

// Makes one call and waits for its result.
PageCallResult callAndWait(MapPage& page, const QString& function, const QList<PageArgument>& arguments);

// A map page whose calls stay on the page until the test answers them, one at
// a time and in call order.
class HeldMapPage final : public MapPage {
public:
    void call(const QString& function, const QList<PageArgument>& arguments, Done done) override;

    bool hasPending() const { return !pending_.empty(); }
    // Answers the oldest open call; an empty `error` means success.
    void answer(const QString& error = {});

    QStringList calls;  // same form as RecordingMapPage: "add_line(1,2,3,4)"

private:
    struct Pending {
        QString function;
        Done done;
    };
    std::deque<Pending> pending_;
};

}  // namespace norvik::testing
