#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEngineView>
#include <QWidget>

#include <memory>

#include "map/map_page.h"

namespace norvik {

struct Services;
class WebMapPage;
class MapPicks;
class MapMarkClicks;
namespace tiles {
class MapTiles;
}

// The main window's map area: the browser `WebBrowser1` laid over `Panel4`,
// the choice and loading of the map page, and the settings made on the loaded
// document. Callers draw through mapPage().
class MapHost final : public QObject {
    Q_OBJECT
public:
    // The browser becomes a sibling of Panel4 (a child of Panel4 when Panel4
    // has no parent) and follows Panel4's geometry from then on.
    MapHost(QWidget* Panel4, const Services& services, QWidget* dialogParent = nullptr, QObject* parent = nullptr);
    ~MapHost() override;

    // appDir + "/bmap.html" for map_type 0, appDir + "/gdmap.html" otherwise.
    static QString mapPagePath(const QString& appDir, int map_type);

    // Places the browser, navigates to the page for map_type without waiting,
    // then sets the border style of whatever document is shown at that moment.
    void loadMapPage(int map_type);

    // The tile settings of services.settings, changed in the settings dialog,
    // for the map's requests from now on.
    void applyTileSettings();

    void Panel4Resize();
    void WB_Set3DBorderStyle(bool bValue);
    void WebBrowser1DocumentComplete();

    QWebEngineView* WebBrowser1() const { return browser_; }
    MapPage& mapPage();
    WebMapPage& webMapPage() { return *page_; }
    // The operator's clicks, as the page reports them when asked to (pick_point).
    MapPicks& picks() { return *picks_; }
    // Clicks on the operator's marks (norvikMarkClicks).
    MapMarkClicks& markClicks() { return *markClicks_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    const Services& services_;
    QPointer<QWidget> panel_;
    QWidget* dialogParent_;
    QPointer<QWebEngineView> browser_;
    std::unique_ptr<WebMapPage> page_;
    std::unique_ptr<tiles::MapTiles> tiles_;
    std::unique_ptr<MapPicks> picks_;
    std::unique_ptr<MapMarkClicks> markClicks_;
};

}  // namespace norvik
