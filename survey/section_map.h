#pragma once

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "survey/local_plane.h"
#include "survey/section.h"

namespace norvik {

// One section line as the main window's map draws it.
struct SectionLineDrawing {
    QString name;
    std::array<GeoPoint, 2> ends;
    bool main = false;   // the middle line, drawn solid
    QString startLabel;  // shown at its first point

    bool operator==(const SectionLineDrawing& other) const {
        return name == other.name && main == other.main && startLabel == other.startLabel &&
               ends[0].latitude == other.ends[0].latitude && ends[0].longitude == other.ends[0].longitude &&
               ends[1].latitude == other.ends[1].latitude && ends[1].longitude == other.ends[1].longitude;
    }
};

// The upper, middle and lower lines of a section, named as the operator knows them.
std::vector<SectionLineDrawing> sectionDrawings(const SectionGeometry& section);

// The main window's map as the 测流 window uses it: the operator picks the
// middle line's points on it, and it shows the section lines.
class SectionMap {
public:
    // Runs once: with the picked point in WGS-84, or with nothing when the
    // operator gave up or the pick was cancelled.
    using Picked = std::function<void(std::optional<GeoPoint>)>;

    virtual ~SectionMap() = default;
    // Asks for a click on the map; a pick still waiting is cancelled first.
    virtual void pickPoint(const QString& prompt, Picked picked) = 0;
    virtual void cancelPick() = 0;
    // Draws these lines in place of those drawn before; none clears them.
    virtual void showSections(const std::vector<SectionLineDrawing>& lines) = 0;
};

}  // namespace norvik
