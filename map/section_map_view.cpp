#include "map/section_map_view.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace norvik {

void MapPicks::picked(double longitude, double latitude) { emit pointPicked(latitude, longitude); }

void MapPicks::cancelled() { emit pickCancelled(); }

MapSectionView::MapSectionView(MapPage& page, MapPicks& picks, ErrorDisplay error, QObject* parent)
    : QObject(parent), page_(page), error_(std::move(error)) {
    connect(&picks, &MapPicks::pointPicked, this,
            [this](double latitude, double longitude) { finishPick(GeoPoint{latitude, longitude}); });
    connect(&picks, &MapPicks::pickCancelled, this, [this] { finishPick(std::nullopt); });
}

MapSectionView::~MapSectionView() = default;

QString MapSectionView::sectionsArgument(const std::vector<SectionLineDrawing>& lines) {
    nlohmann::json array = nlohmann::json::array();
    for (const SectionLineDrawing& line : lines) {
        nlohmann::json points = nlohmann::json::array();
        for (const GeoPoint& end : line.ends) points.push_back({end.longitude, end.latitude});
        array.push_back({{"name", line.name.toStdString()},
                         {"points", points},
                         {"main", line.main},
                         {"start", line.startLabel.toStdString()}});
    }
    return QString::fromStdString(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void MapSectionView::call(const QString& function, const QList<PageArgument>& arguments) {
    QPointer<MapSectionView> self(this);
    page_.call(function, arguments, [self](const PageCallResult& result) {
        if (self && !result.ok && self->error_) self->error_(result.error);
    });
}

void MapSectionView::pickPoint(const QString& prompt, Picked picked) {
    if (waiting_) finishPick(std::nullopt);
    waiting_ = std::move(picked);
    prompt_ = prompt;
    call(QStringLiteral("pick_point"), {prompt});
    emit pickingChanged(prompt);
}

void MapSectionView::cancelPick() {
    if (!waiting_) return;
    call(QStringLiteral("cancel_pick"), {});
    finishPick(std::nullopt);
}

void MapSectionView::finishPick(std::optional<GeoPoint> point) {
    // A click the program did not ask for (a page left in pick mode) is dropped.
    Picked picked = std::exchange(waiting_, {});
    if (!picked) return;
    emit pickingChanged(QString());
    picked(point);
}

void MapSectionView::showSections(const std::vector<SectionLineDrawing>& lines) {
    if (lines == lines_) return;
    lines_ = lines;
    call(QStringLiteral("show_sections"), {sectionsArgument(lines_)});
}

void MapSectionView::redraw() {
    if (!lines_.empty()) call(QStringLiteral("show_sections"), {sectionsArgument(lines_)});
    if (waiting_) call(QStringLiteral("pick_point"), {prompt_});
}

}  // namespace norvik
