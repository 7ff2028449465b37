#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "survey/cross_section.h"
#include "survey/discharge.h"
#include "survey/float_run.h"
#include "survey/section.h"
#include "survey/track.h"

namespace norvik {

// One discharge measurement as the operator builds it: everything the
// figures are computed from, and nothing computed.
struct Measurement {
    QString name;
    QString site;
    QString date;
    QString observer;
    std::optional<double> waterLevel;  // metres, as typed

    SectionLines section;

    // The cross-section comes from the sounding crossing unless useTable is
    // set, when the typed (起点距, depth) table is the profile.
    RecordedTrack sounding;
    std::vector<Vertical> table;
    bool useTable = false;
    double band = 5;
    double bin = 1;
    WaterEdge firstEdge;
    WaterEdge secondEdge;

    std::vector<RecordedTrack> floats;
    FlowCorrection correction;
    DischargeOptions options;
};

// What the measurement gives. Everything that could be computed is filled
// even when the discharge cannot be, so a window can show the floats while
// the profile is still missing; problem then says why there is no discharge.
struct MeasurementResult {
    std::optional<SectionGeometry> section;
    std::vector<Vertical> profile;  // between the water edges
    std::vector<FloatRun> floats;   // in the order of the measurement's floats
    std::optional<Discharge> discharge;
    QString problem;
};

MeasurementResult computeMeasurement(const Measurement& measurement);

}  // namespace norvik
