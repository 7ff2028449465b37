#pragma once

#include <optional>

namespace norvik {

struct Measurement;
struct MeasurementResult;

// The uncertainty of a discharge in the manner of ISO 748's uncertainty annex
// for the velocity-area method: the relative uncertainties of its parts
// combined as the root of the sum of their squares, each part's weighted by
// its share of the discharge, and expanded to 95 % (coverage factor 2).
// Every figure is a ±% of the discharge at 95 %.
struct Uncertainty {
    double percent = 0;      // the combined uncertainty
    double width = 0;        // where the water edges lie: positioning, or an edge not reached
    double depth = 0;        // the sounder, the spread of its readings, stretches without depth
    double velocity = 0;     // each float's velocity as a sample of the surface velocity at its place
    double verticals = 0;    // the velocity across the width known only at the floats
    double coefficient = 0;  // the float coefficient, typed rather than measured
    double timing = 0;       // the crossing moments, interpolated between noisy fixes
    double positionNoise = 0;  // metres: the spread of a fix, estimated from the float tracks
};

// Requires the result's discharge; none when it is not positive.
std::optional<Uncertainty> estimateUncertainty(const Measurement& measurement, const MeasurementResult& result);

}  // namespace norvik
