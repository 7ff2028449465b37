#pragma once

// The station's stage–discharge relation (rating curve) Q = C·(H − H₀)ⁿ:
// its fit to measured (H, Q) points and the standard checks of that fit.
//
// The fit minimises the squared differences of ln Q (nonlinear least squares,
// GSL's trust-region Levenberg–Marquardt). A measured discharge's error
// grows with the discharge (a few per cent of it), so the logarithm gives
// every point the same weight in relative terms, as ISO 1100-2 and the WMO
// Manual on Stream Gauging fit a rating; a fit of Q itself would let the
// floods decide the curve and leave the low-water points tens of per cent
// off. The checks work on the same relative deviations.

#include <QDate>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace norvik {

// One measured point: water level H in metres (above the gauge datum) and
// discharge Q in m³/s. An excluded point stays in the record with its
// reason; the fit and the checks leave it out.
struct RatingPoint {
    double stage = 0;
    double discharge = 0;
    bool excluded = false;
    QString exclusionReason;
};

// The relation itself, as saved for a station.
struct RatingCurve {
    double coefficient = 0;    // C
    double zeroFlowStage = 0;  // H₀, metres
    double exponent = 0;       // n
    // The days it applies to, both included; an invalid date leaves that end open.
    QDate validFrom;
    QDate validTo;

    // Q at stage H; none at or below H₀, where the relation has no discharge.
    std::optional<double> discharge(double stage) const;
    // (Q − Q_curve) / Q_curve in per cent; none where discharge(stage) is none.
    std::optional<double> deviationPercent(double stage, double measuredDischarge) const;
    bool validOn(const QDate& day) const;
};

// The sign test of the deviations (符号检验): are points above and below the
// curve balanced? u = (|k − n/2| − 0.5) / (0.5·√n), k the number of positive
// deviations (a zero counts half), normal approximation of the binomial,
// two-sided; passes when u < u₀.₉₇₅ = 1.96 (5 % level).
struct SignTest {
    int points = 0;
    int positive = 0;
    int negative = 0;
    double statistic = 0;  // u
    double critical = 0;
    bool passes = false;
};

// The run test of the deviations (适线检验, ISO 1100-2's test for changes of
// sign): with the points ordered by stage, too few changes of sign mean the
// curve runs beside the points over stretches of stage. k changes of sign
// among the n points off the curve (one on it has no side):
// u = (0.5·(n − 1) − k − 0.5) / (0.5·√(n − 1)), one-sided;
// passes when u < u₀.₉₅ = 1.645 (5 % level), and always when k ≥ 0.5·(n − 1).
struct RunTest {
    int points = 0;  // off the curve
    int signChanges = 0;
    double statistic = 0;  // u
    double critical = 0;
    bool passes = false;
};

// The test of the mean of the relative deviations (偏离数值检验, ISO
// 1100-2's test for absence from bias): P̄ the mean deviation, its standard
// error S_P̄ = S/√n with S² = Σ(P − P̄)²/(n − 1); t = P̄ / S_P̄ against Student's
// t with n − 1 degrees of freedom, two-sided; passes when |t| < t₀.₉₇₅.
struct MeanDeviationTest {
    int points = 0;
    double meanPercent = 0;           // P̄
    double standardErrorPercent = 0;  // S_P̄
    double statistic = 0;             // t
    double critical = 0;
    int degreesOfFreedom = 0;
    bool passes = false;
};

// The 95 % confidence band of the fitted relation (of the mean discharge at
// a stage, not of a single new measurement) at one stage.
struct RatingBand {
    double lower = 0;
    double upper = 0;
};

struct FittedRatingPoint {
    RatingPoint point;
    std::optional<double> curveDischarge;    // Q_curve at the point's stage
    std::optional<double> deviationPercent;  // (Q − Q_curve) / Q_curve × 100
    std::optional<RatingBand> band;
};

struct RatingFit {
    RatingCurve curve;
    std::vector<FittedRatingPoint> points;  // every point given, in the order given
    int fittedPoints = 0;
    int parameters = 0;  // 3, or 2 with H₀ given
    // The standard error of the relative deviations (标准差), SL/T 247's
    // Se = √(Σ P² / (n − 2)) with P in per cent.
    double standardErrorPercent = 0;
    SignTest signTest;
    RunTest runTest;
    MeanDeviationTest meanDeviationTest;

    // The band at any stage above H₀: the parameters' covariance from the
    // fit's Jacobian, s²·(JᵀJ)⁻¹ with s² the residual variance of ln Q over
    // n − p degrees of freedom, carried to ln Q_curve(H) linearly;
    // Q_curve·exp(±t₀.₉₇₅(n − p)·σ). None at or below H₀, or when the fit
    // leaves no degree of freedom (as many points as parameters).
    std::optional<RatingBand> band(double stage) const;
    double bandT = 0;  // t₀.₉₇₅(n − p)
    // Covariance of (ln C, H₀, n), or of (ln C, n) in its first two rows and
    // columns when H₀ was given.
    std::array<std::array<double, 3>, 3> covariance{};
};

struct RatingFitOptions {
    // A zero-flow stage known from the survey of the control; the fit then
    // finds C and n only.
    std::optional<double> zeroFlowStage;
};

// Fits the curve to the points not excluded and checks it. Throws
// StationError for inputs no curve can be fitted to: fewer than three points
// (or stages), a discharge that is not positive, a stage at or below a given
// H₀, points that do not rise with the stage or leave H₀ undetermined.
RatingFit fitRatingCurve(const std::vector<RatingPoint>& points, const RatingFitOptions& options = {});

// The checks of a curve against points it was not necessarily fitted to (a
// saved curve and this year's measurements).
SignTest signTest(const std::vector<double>& deviations);
RunTest runTest(const std::vector<double>& deviationsByStage);
MeanDeviationTest meanDeviationTest(const std::vector<double>& deviationsPercent);
double standardErrorPercent(const std::vector<double>& deviationsPercent);

}  // namespace norvik
