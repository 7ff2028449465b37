#include "map/map_host.h"

#include <QEvent>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWidget>

#include "map/section_map_view.h"
#include "map/tiles/map_tiles.h"
#include "map/web_map_page.h"
#include "platform/services.h"

namespace norvik {

namespace {

// The browser goes only where the program sends it (its map page, or a
// reload of it): a link, a dropped file or a page script cannot take it
// elsewhere, where the drawn track would be lost.
class MapOnlyPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType type, bool isMainFrame) override {
        return isMainFrame && (type == NavigationTypeTyped || type == NavigationTypeReload);
    }
};

}  // namespace

MapHost::MapHost(QWidget* Panel4, const Services& services, QWidget* dialogParent, QObject* parent)
    : QObject(parent), services_(services), panel_(Panel4), dialogParent_(dialogParent) {
    QWidget* browserParent = Panel4->parentWidget() ? Panel4->parentWidget() : Panel4;
    browser_ = new QWebEngineView(browserParent);
    browser_->setObjectName(QStringLiteral("WebBrowser1"));
    // The browser's own menu offers Reload, Back and View source; a reload
    // would wipe the drawn track.
    browser_->setContextMenuPolicy(Qt::NoContextMenu);
    browser_->setPage(new MapOnlyPage(browser_));
    page_ = std::make_unique<WebMapPage>(browser_->page());
    page_->setCallTimeout(services_.intervals.pageCallTimeoutMs);
    tiles_ = std::make_unique<tiles::MapTiles>(services_);
    picks_ = std::make_unique<MapPicks>();
    tiles_->registerObject(QStringLiteral("norvikPicks"), picks_.get());
    markClicks_ = std::make_unique<MapMarkClicks>();
    tiles_->registerObject(QStringLiteral("norvikMarkClicks"), markClicks_.get());
    tiles_->attach(*browser_->page());
    connect(browser_->page(), &QWebEnginePage::loadFinished, this, [this](bool) { WebBrowser1DocumentComplete(); });
    Panel4->installEventFilter(this);
    Panel4Resize();
    browser_->raise();
}

MapHost::~MapHost() = default;

QString MapHost::mapPagePath(const QString& appDir, int map_type) {
    return appDir + (map_type == 0 ? QStringLiteral("/bmap.html") : QStringLiteral("/gdmap.html"));
}

void MapHost::loadMapPage(int map_type) {
    // What the login dialog's settings changed.
    applyTileSettings();
    Panel4Resize();
    if (browser_) {
        if (page_) page_->expectLoad();
        browser_->setUrl(QUrl::fromLocalFile(mapPagePath(services_.appDir, map_type)));
    }
    WB_Set3DBorderStyle(false);
}

void MapHost::applyTileSettings() { tiles_->applySettings(services_.settings.tiles); }

void MapHost::Panel4Resize() {
    if (!browser_ || !panel_) return;
    browser_->setGeometry(browser_->parentWidget() == panel_ ? panel_->rect() : panel_->geometry());
}

void MapHost::WB_Set3DBorderStyle(bool bValue) {
    if (!browser_) return;
    // Whatever goes wrong here (no document yet, no body) is of no interest to
    // anyone, so the script swallows it and nobody reads its result.
    const QString style = bValue ? QString() : QStringLiteral("none");
    browser_->page()->runJavaScript(
        QStringLiteral("try { if (document.body) document.body.style.borderStyle = '%1'; } catch (ignored) {}")
            .arg(style),
        QWebEngineScript::ApplicationWorld);
}

void MapHost::WebBrowser1DocumentComplete() {
    if (!browser_) return;
    // Attributes and styles are shared with the page's own world, so the
    // page's scripts cannot interfere with this and still see its effect.
    const QString script = QStringLiteral(
        "(function () {"
        "  try {"
        "    document.body.setAttribute('scroll', 'no');"
        "    document.documentElement.style.overflow = 'hidden';"
        "    return '';"
        "  } catch (error) {"
        "    return String(error) || 'the map page has no document to set up';"
        "  }"
        "})()");
    QPointer<MapHost> self(this);
    browser_->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self](const QVariant& answer) {
        if (!self) return;
        const QString error = answer.toString();
        if (!error.isEmpty() && self->services_.dialogs) self->services_.dialogs->error(self->dialogParent_, error);
    });
}

MapPage& MapHost::mapPage() { return *page_; }

bool MapHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) Panel4Resize();
    return QObject::eventFilter(watched, event);
}

}  // namespace norvik
