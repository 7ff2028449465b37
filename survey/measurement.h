#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "survey/cross_section.h"
#include "survey/discharge.h"
#include "survey/float_run.h"
#include "survey/quality.h"
#include "survey/section.h"
#include "survey/position_track.h"
#include "survey/uncertainty.h"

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
    SurveyTrack sounding;
    std::vector<Vertical> table;
    bool useTable = false;
    std::optional<double> band;  // none: the default band of the section
    double bin = 1;
    WaterEdge firstEdge;
    WaterEdge secondEdge;

    std::vector<SurveyTrack> floats;
    FlowCorrection correction;
    DischargeOptions options;
};

// What the measurement gives. Everything that could be computed is filled
// even when the discharge cannot be, so a window can show the floats while
// the profile is still missing; problem then says why there is no discharge.
struct MeasurementResult {
    std::optional<SectionGeometry> section;
    CrossSection crossSection;      // the rows it was made from and its verticals before the water edges
    std::vector<Vertical> profile;  // between the water edges
    std::vector<FloatRun> floats;   // each float track's runs, in the order of the measurement's floats
    std::optional<Discharge> discharge;
    std::optional<Uncertainty> uncertainty;
    std::vector<MeasurementWarning> warnings;
    QString problem;
};

// Why the measurement's numbers cannot be used, naming the field by its
// caption in the window; empty when every number is within its range.
QString measurementProblem(const Measurement& measurement);

MeasurementResult computeMeasurement(const Measurement& measurement);

// A run as the operator knows it: its log's file name, and which passage
// when the log holds more than one.
QString runLabel(const FloatRun& run);

}  // namespace norvik
