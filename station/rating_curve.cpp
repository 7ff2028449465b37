#include "station/rating_curve.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>

#include "measure/number_text.h"
#include "station/station_error.h"

namespace norvik {

std::optional<double> RatingCurve::discharge(double stage) const {
    if (!std::isfinite(stage) || stage <= zeroFlowStage) return std::nullopt;
    return coefficient * std::pow(stage - zeroFlowStage, exponent);
}

std::optional<double> RatingCurve::deviationPercent(double stage, double measuredDischarge) const {
    const auto curve = discharge(stage);
    if (!curve || *curve <= 0 || !std::isfinite(measuredDischarge)) return std::nullopt;
    return (measuredDischarge - *curve) / *curve * 100;
}

bool RatingCurve::validOn(const QDate& day) const {
    if (validFrom.isValid() && day < validFrom) return false;
    if (validTo.isValid() && day > validTo) return false;
    return true;
}

namespace {

// GSL's default handler aborts the process on any error; every call here
// checks the status it returns instead.
void quietGsl() {
    static std::once_flag once;
    std::call_once(once, [] { gsl_set_error_handler_off(); });
}

struct LineFit {
    double intercept = 0;
    double slope = 0;
    double squaredResiduals = std::numeric_limits<double>::infinity();
};

// y = intercept + slope·x by ordinary least squares.
LineFit fitLine(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = double(x.size());
    const double meanX = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double meanY = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - meanX) * (x[i] - meanX);
        sxy += (x[i] - meanX) * (y[i] - meanY);
    }
    LineFit line;
    if (!(sxx > 0)) return line;
    line.slope = sxy / sxx;
    line.intercept = meanY - line.slope * meanX;
    line.squaredResiduals = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double r = y[i] - line.intercept - line.slope * x[i];
        line.squaredResiduals += r * r;
    }
    return line;
}

// ln Q = ln C + n·ln(H − H₀). With H₀ free it is found as H₀ = H_min − eᵘ,
// so every iterate keeps every point above H₀ and the logarithm defined.
struct Problem {
    std::vector<double> stage;
    std::vector<double> logDischarge;
    double lowest = 0;
    std::optional<double> fixedZeroFlowStage;

    size_t parameters() const { return fixedZeroFlowStage ? 2 : 3; }
    double zeroFlowStage(const gsl_vector* x) const {
        return fixedZeroFlowStage ? *fixedZeroFlowStage : lowest - std::exp(gsl_vector_get(x, 1));
    }
    double exponent(const gsl_vector* x) const { return gsl_vector_get(x, parameters() - 1); }
};

int residuals(const gsl_vector* x, void* data, gsl_vector* f) {
    const auto& problem = *static_cast<const Problem*>(data);
    const double logCoefficient = gsl_vector_get(x, 0);
    const double zero = problem.zeroFlowStage(x);
    const double exponent = problem.exponent(x);
    for (size_t i = 0; i < problem.stage.size(); ++i) {
        const double depth = problem.stage[i] - zero;
        if (!(depth > 0) || !std::isfinite(depth)) return GSL_EDOM;
        gsl_vector_set(f, i, logCoefficient + exponent * std::log(depth) - problem.logDischarge[i]);
    }
    return GSL_SUCCESS;
}

int jacobian(const gsl_vector* x, void* data, gsl_matrix* J) {
    const auto& problem = *static_cast<const Problem*>(data);
    const double zero = problem.zeroFlowStage(x);
    const double exponent = problem.exponent(x);
    for (size_t i = 0; i < problem.stage.size(); ++i) {
        const double depth = problem.stage[i] - zero;
        if (!(depth > 0) || !std::isfinite(depth)) return GSL_EDOM;
        gsl_matrix_set(J, i, 0, 1.0);
        if (problem.fixedZeroFlowStage) {
            gsl_matrix_set(J, i, 1, std::log(depth));
        } else {
            // d(H − H₀)/du = eᵘ = H_min − H₀
            gsl_matrix_set(J, i, 1, exponent * (problem.lowest - zero) / depth);
            gsl_matrix_set(J, i, 2, std::log(depth));
        }
    }
    return GSL_SUCCESS;
}

struct Start {
    double logCoefficient = 0;
    double gap = 0;  // H_min − H₀
    double exponent = 0;
};

// For a given H₀ the fit is a straight line in ln(H − H₀); the H₀ whose line
// fits best over a wide geometric range of gaps below the lowest point starts
// the full fit, so it starts in the basin of the right minimum.
Start startingValues(const Problem& problem, double scale) {
    std::vector<double> logDepth(problem.stage.size());
    const auto lineFor = [&](double zero) {
        for (size_t i = 0; i < problem.stage.size(); ++i) logDepth[i] = std::log(problem.stage[i] - zero);
        return fitLine(logDepth, problem.logDischarge);
    };
    if (problem.fixedZeroFlowStage) {
        const LineFit line = lineFor(*problem.fixedZeroFlowStage);
        return {line.intercept, problem.lowest - *problem.fixedZeroFlowStage, line.slope};
    }
    constexpr int kSteps = 90;
    Start best;
    double bestResiduals = std::numeric_limits<double>::infinity();
    for (int step = 0; step < kSteps; ++step) {
        const double gap = scale * std::pow(10.0, -4.0 + 7.0 * step / (kSteps - 1));
        const LineFit line = lineFor(problem.lowest - gap);
        if (line.squaredResiduals < bestResiduals) {
            bestResiduals = line.squaredResiduals;
            best = {line.intercept, gap, line.slope};
        }
    }
    return best;
}

using Workspace = std::unique_ptr<gsl_multifit_nlinear_workspace, decltype(&gsl_multifit_nlinear_free)>;
using Vector = std::unique_ptr<gsl_vector, decltype(&gsl_vector_free)>;
using Matrix = std::unique_ptr<gsl_matrix, decltype(&gsl_matrix_free)>;

// s²·(JᵀJ)⁻¹ of (ln C, H₀, n), or of (ln C, n) with H₀ given; none when
// JᵀJ is singular.
std::optional<std::array<std::array<double, 3>, 3>> covarianceOf(const Problem& problem, const RatingCurve& curve,
                                                                  double residualVariance) {
    const size_t p = problem.parameters();
    Matrix normal(gsl_matrix_calloc(p, p), gsl_matrix_free);
    for (double stage : problem.stage) {
        const double depth = stage - curve.zeroFlowStage;
        std::array<double, 3> gradient{};
        gradient[0] = 1;
        if (problem.fixedZeroFlowStage) {
            gradient[1] = std::log(depth);
        } else {
            gradient[1] = -curve.exponent / depth;
            gradient[2] = std::log(depth);
        }
        for (size_t a = 0; a < p; ++a) {
            for (size_t b = 0; b < p; ++b) {
                gsl_matrix_set(normal.get(), a, b, gsl_matrix_get(normal.get(), a, b) + gradient[a] * gradient[b]);
            }
        }
    }
    if (gsl_linalg_cholesky_decomp1(normal.get()) != GSL_SUCCESS) return std::nullopt;
    if (gsl_linalg_cholesky_invert(normal.get()) != GSL_SUCCESS) return std::nullopt;
    std::array<std::array<double, 3>, 3> covariance{};
    for (size_t a = 0; a < p; ++a) {
        for (size_t b = 0; b < p; ++b) covariance[a][b] = residualVariance * gsl_matrix_get(normal.get(), a, b);
    }
    return covariance;
}

}  // namespace

std::optional<RatingBand> RatingFit::band(double stage) const {
    const auto center = curve.discharge(stage);
    if (!center || !(bandT > 0)) return std::nullopt;
    const double depth = stage - curve.zeroFlowStage;
    std::array<double, 3> gradient{};
    gradient[0] = 1;
    if (parameters == 2) {
        gradient[1] = std::log(depth);
    } else {
        gradient[1] = -curve.exponent / depth;
        gradient[2] = std::log(depth);
    }
    double variance = 0;
    for (int a = 0; a < parameters; ++a) {
        for (int b = 0; b < parameters; ++b) variance += gradient[a] * covariance[a][b] * gradient[b];
    }
    if (!(variance >= 0) || !std::isfinite(variance)) return std::nullopt;
    const double half = bandT * std::sqrt(variance);
    return RatingBand{*center * std::exp(-half), *center * std::exp(half)};
}

SignTest signTest(const std::vector<double>& deviations) {
    SignTest test;
    test.points = int(deviations.size());
    for (double deviation : deviations) {
        if (deviation > 0) ++test.positive;
        if (deviation < 0) ++test.negative;
    }
    test.critical = gsl_cdf_ugaussian_Pinv(0.975);
    if (test.points == 0) {
        test.passes = true;
        return test;
    }
    const double n = test.points;
    const double k = test.positive + 0.5 * (test.points - test.positive - test.negative);
    test.statistic = (std::abs(k - 0.5 * n) - 0.5) / (0.5 * std::sqrt(n));
    test.passes = test.statistic < test.critical;
    return test;
}

RunTest runTest(const std::vector<double>& deviationsByStage) {
    RunTest test;
    test.critical = gsl_cdf_ugaussian_Pinv(0.95);
    int previous = 0;
    for (double deviation : deviationsByStage) {
        const int sign = deviation > 0 ? 1 : deviation < 0 ? -1 : 0;
        if (sign == 0) continue;  // a point on the curve has no side: it neither keeps nor breaks a run
        ++test.points;
        if (previous != 0 && sign != previous) ++test.signChanges;
        previous = sign;
    }
    if (test.points < 2) {
        test.passes = true;
        return test;
    }
    const double n = test.points;
    test.statistic = (0.5 * (n - 1) - test.signChanges - 0.5) / (0.5 * std::sqrt(n - 1));
    test.passes = test.signChanges >= 0.5 * (n - 1) || test.statistic < test.critical;
    return test;
}

MeanDeviationTest meanDeviationTest(const std::vector<double>& deviationsPercent) {
    MeanDeviationTest test;
    test.points = int(deviationsPercent.size());
    if (test.points < 2) {
        test.passes = true;
        return test;
    }
    const double n = test.points;
    test.meanPercent = std::accumulate(deviationsPercent.begin(), deviationsPercent.end(), 0.0) / n;
    double squares = 0;
    for (double deviation : deviationsPercent) squares += (deviation - test.meanPercent) * (deviation - test.meanPercent);
    test.standardErrorPercent = std::sqrt(squares / (n - 1)) / std::sqrt(n);
    test.degreesOfFreedom = test.points - 1;
    test.critical = gsl_cdf_tdist_Pinv(0.975, test.degreesOfFreedom);
    test.statistic = test.standardErrorPercent > 0 ? test.meanPercent / test.standardErrorPercent : 0;
    test.passes = std::abs(test.statistic) < test.critical;
    return test;
}

double standardErrorPercent(const std::vector<double>& deviationsPercent) {
    if (deviationsPercent.size() < 3) return 0;
    double squares = 0;
    for (double deviation : deviationsPercent) squares += deviation * deviation;
    return std::sqrt(squares / double(deviationsPercent.size() - 2));
}

RatingFit fitRatingCurve(const std::vector<RatingPoint>& points, const RatingFitOptions& options) {
    quietGsl();
    if (options.zeroFlowStage && !std::isfinite(*options.zeroFlowStage)) {
        throw StationError(QStringLiteral("零流量水位 H₀ 不是有限数"));
    }
    Problem problem;
    problem.fixedZeroFlowStage = options.zeroFlowStage;
    std::vector<size_t> fitted;
    for (size_t i = 0; i < points.size(); ++i) {
        const RatingPoint& point = points[i];
        if (point.excluded) continue;
        const QString which = QString::number(i + 1);
        if (!std::isfinite(point.stage) || !std::isfinite(point.discharge)) {
            throw StationError(QStringLiteral("第 %1 个测点的水位或流量不是有限数").arg(which));
        }
        if (point.discharge <= 0) {
            throw StationError(QStringLiteral("第 %1 个测点的流量 %2 m³/s 不是正数，不能参与定线（可将它排除）")
                                   .arg(which, significantText(point.discharge)));
        }
        if (options.zeroFlowStage && point.stage <= *options.zeroFlowStage) {
            throw StationError(QStringLiteral("第 %1 个测点的水位 %2 m 不高于零流量水位 H₀ = %3 m")
                                   .arg(which, significantText(point.stage), significantText(*options.zeroFlowStage)));
        }
        fitted.push_back(i);
        problem.stage.push_back(point.stage);
        problem.logDischarge.push_back(std::log(point.discharge));
    }
    if (fitted.size() < 3) {
        throw StationError(QStringLiteral("参与定线的测点只有 %1 个，至少要 3 个").arg(fitted.size()));
    }
    std::vector<double> stages = problem.stage;
    std::sort(stages.begin(), stages.end());
    const auto distinct = size_t(std::unique(stages.begin(), stages.end()) - stages.begin());
    if (distinct < problem.parameters()) {
        throw StationError(QStringLiteral("参与定线的测点只有 %1 个不同的水位，至少要 %2 个")
                               .arg(distinct)
                               .arg(problem.parameters()));
    }
    problem.lowest = stages.front();
    // The gaps H_min − H₀ worth trying are measured against the spread of the
    // stages, with a floor for a spread of a few centimetres.
    const double scale = std::max(stages.back() - stages.front(), 0.01);

    const size_t n = problem.stage.size();
    const size_t p = problem.parameters();
    const Start start = startingValues(problem, scale);
    Vector x(gsl_vector_alloc(p), gsl_vector_free);
    gsl_vector_set(x.get(), 0, start.logCoefficient);
    if (problem.fixedZeroFlowStage) {
        gsl_vector_set(x.get(), 1, start.exponent);
    } else {
        gsl_vector_set(x.get(), 1, std::log(start.gap));
        gsl_vector_set(x.get(), 2, start.exponent);
    }

    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = residuals;
    fdf.df = jacobian;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = p;
    fdf.params = &problem;
    gsl_multifit_nlinear_parameters parameters = gsl_multifit_nlinear_default_parameters();
    parameters.trs = gsl_multifit_nlinear_trs_lm;
    Workspace workspace(gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &parameters, n, p),
                        gsl_multifit_nlinear_free);
    int status = gsl_multifit_nlinear_init(x.get(), &fdf, workspace.get());
    int convergence = 0;
    if (status == GSL_SUCCESS) {
        status = gsl_multifit_nlinear_driver(500, 1e-12, 1e-12, 1e-12, nullptr, nullptr, &convergence,
                                             workspace.get());
    }
    if (status != GSL_SUCCESS) {
        throw StationError(QStringLiteral("水位流量关系拟合不收敛（%1）").arg(QString::fromUtf8(gsl_strerror(status))));
    }
    const gsl_vector* solution = gsl_multifit_nlinear_position(workspace.get());

    RatingFit fit;
    fit.parameters = int(p);
    fit.fittedPoints = int(n);
    fit.curve.coefficient = std::exp(gsl_vector_get(solution, 0));
    fit.curve.zeroFlowStage = problem.zeroFlowStage(solution);
    fit.curve.exponent = problem.exponent(solution);
    if (!problem.fixedZeroFlowStage && problem.lowest - fit.curve.zeroFlowStage > 1000 * scale) {
        throw StationError(QStringLiteral("测点不能确定零流量水位 H₀（拟合使它无限降低）；请给出 H₀ 或补充低水测点"));
    }
    if (!(fit.curve.exponent > 0) || !std::isfinite(fit.curve.coefficient)) {
        throw StationError(QStringLiteral("测点的流量不随水位增大，不能拟合水位流量关系"));
    }

    const gsl_vector* residual = gsl_multifit_nlinear_residual(workspace.get());
    double squares = 0;
    gsl_blas_ddot(residual, residual, &squares);
    if (n > p) {
        if (const auto covariance = covarianceOf(problem, fit.curve, squares / double(n - p))) {
            fit.covariance = *covariance;
            fit.bandT = gsl_cdf_tdist_Pinv(0.975, double(n - p));
        }
    }

    std::vector<double> deviations;
    std::vector<std::pair<double, double>> byStage;  // stage, deviation of the fitted points
    for (const RatingPoint& point : points) {
        FittedRatingPoint result;
        result.point = point;
        result.curveDischarge = fit.curve.discharge(point.stage);
        result.deviationPercent = fit.curve.deviationPercent(point.stage, point.discharge);
        result.band = fit.band(point.stage);
        if (!point.excluded) {
            deviations.push_back(*result.deviationPercent);
            byStage.emplace_back(point.stage, *result.deviationPercent);
        }
        fit.points.push_back(std::move(result));
    }
    std::stable_sort(byStage.begin(), byStage.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> orderedDeviations;
    for (const auto& [stage, deviation] : byStage) orderedDeviations.push_back(deviation);

    fit.standardErrorPercent = standardErrorPercent(deviations);
    fit.signTest = signTest(deviations);
    fit.runTest = runTest(orderedDeviations);
    fit.meanDeviationTest = meanDeviationTest(deviations);
    return fit;
}

}  // namespace norvik
