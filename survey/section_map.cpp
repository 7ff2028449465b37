#include "survey/section_map.h"

namespace norvik {

std::vector<SectionLineDrawing> sectionDrawings(const SectionGeometry& section) {
    return {{QStringLiteral("上断面"), section.lineEnds(section.upperOffset()), false, {}},
            {QStringLiteral("中断面"), section.lineEnds(0), true, QStringLiteral("起点")},
            {QStringLiteral("下断面"), section.lineEnds(section.lowerOffset()), false, {}}};
}

}  // namespace norvik
