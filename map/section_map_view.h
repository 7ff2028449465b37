#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "map/map_page.h"
#include "survey/section_map.h"

namespace norvik {

// What the map page reports of the operator's clicks, through the page's web
// channel (window.norvikPicks): the page calls these.
class MapPicks final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Signed WGS-84 degrees: the page has undone its base layer's datum.
    Q_INVOKABLE void picked(double longitude, double latitude);
    Q_INVOKABLE void cancelled();

signals:
    void pointPicked(double latitude, double longitude);
    void pickCancelled();
};

// A click on one of the operator's marks on the map page, by its place in
// the order the marks were drawn (window.norvikMarkClicks).
class MapMarkClicks final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void clicked(int index) { emit markClicked(index); }

signals:
    void markClicked(int index);
};

// The section lines and the picks on the main window's map page, through its
// functions show_sections, pick_point and cancel_pick. The lines drawn are
// kept here, so a page that was loaded again gets them back.
class MapSectionView final : public QObject, public SectionMap {
    Q_OBJECT
public:
    using ErrorDisplay = std::function<void(const QString&)>;

    MapSectionView(MapPage& page, MapPicks& picks, ErrorDisplay error, QObject* parent = nullptr);
    ~MapSectionView() override;

    void pickPoint(const QString& prompt, Picked picked) override;
    void cancelPick() override;
    void showSections(const std::vector<SectionLineDrawing>& lines) override;

    // The page lost its drawing and is back: the lines and a waiting pick again.
    void redraw();

    // The argument of show_sections: a JSON array of {name, points, main, start}.
    static QString sectionsArgument(const std::vector<SectionLineDrawing>& lines);

signals:
    // A pick began (what the click is for) or ended (empty).
    void pickingChanged(const QString& prompt);

private:
    void call(const QString& function, const QList<PageArgument>& arguments);
    void finishPick(std::optional<GeoPoint> point);

    MapPage& page_;
    ErrorDisplay error_;
    std::vector<SectionLineDrawing> lines_;
    Picked waiting_;
    QString prompt_;
};

}  // namespace norvik
