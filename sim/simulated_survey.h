#pragma once

#include <QString>

#include <random>

#include "survey/measurement.h"

namespace norvik {

// One discharge measurement on a river drawn at random, as its logs would
// give it, made directly rather than through a relay so that thousands can
// be made in seconds: the river's shape and width, its velocity across, the
// ratio of mean to surface velocity (the truth the operator's coefficient of
// 0.85 only approximates), one to twenty floats spread well or badly, each
// with its own deviation from the surface velocity, carried along the bank
// to its release point and back, with the odd GNSS spike; a sounding boat
// that drifts, whose sounder misses rows, that may not reach the edges, or a
// typed table instead; water edges sometimes measured by tape; GNSS noise of
// 0.2 to 2 m. What the figures are checked against is the river's own
// discharge.
struct SimulatedSurvey {
    Measurement measurement;
    double trueDischarge = 0;
    int floats = 0;        // floats released
    QString description;  // the river and the choices, in one line
};

SimulatedSurvey simulateSurvey(std::mt19937& random);

}  // namespace norvik
