#include "survey/measurement_check.h"

#include <cmath>

#include "measure/number_text.h"

namespace norvik {

namespace {

constexpr double kLeastCoefficient = 0.5;
constexpr double kMostCoefficient = 1.0;
constexpr double kLongestLineDistance = 10000;  // metres
constexpr double kLeastWidth = 0.01;            // a centimetre, the smallest band or bin that means anything
constexpr double kWidestBand = 10000;
constexpr double kWidestBin = 1000;
constexpr double kDeepest = 1000;
constexpr double kLargestNumber = 1e12;

QString outside(double value, const QString& field, double least, double most, const QString& unit = {}) {
    if (std::isfinite(value) && value >= least && value <= most) return {};
    if (!std::isfinite(value)) return QStringLiteral("%1 不是有限的数").arg(field);
    return QStringLiteral("%1 的值 %2%5 超出范围：应在 %3 到 %4%5 之间")
        .arg(field, significantText(value), significantText(least), significantText(most), unit);
}

}  // namespace

QString coefficientProblem(double value, const QString& field) {
    QString problem = outside(value, field, kLeastCoefficient, kMostCoefficient);
    if (!problem.isEmpty() && value / 100 >= kLeastCoefficient && value / 100 <= kMostCoefficient) {
        problem += QStringLiteral("（系数是小数，不是百分数：%1% 应写作 %2）").arg(significantText(value), significantText(value / 100));
    }
    return problem;
}

QString legacyEdgeCoefficientProblem(double value, const QString& field) { return outside(value, field, 0, 1); }

QString latitudeProblem(double value, const QString& field) {
    return outside(value, field, -90, 90, QStringLiteral("°"));
}

QString longitudeProblem(double value, const QString& field) {
    return outside(value, field, -180, 180, QStringLiteral("°"));
}

QString lineDistanceProblem(double value, const QString& field) {
    return outside(value, field, 0, kLongestLineDistance, QStringLiteral(" 米"));
}

QString bandProblem(double value, const QString& field) {
    return outside(value, field, kLeastWidth, kWidestBand, QStringLiteral(" 米"));
}

QString binProblem(double value, const QString& field) {
    return outside(value, field, kLeastWidth, kWidestBin, QStringLiteral(" 米"));
}

QString edgeDistanceProblem(double value, const QString& field) {
    return outside(value, field, -kLongestLineDistance, kLongestLineDistance, QStringLiteral(" 米"));
}

QString edgeDepthProblem(double value, const QString& field) {
    return outside(value, field, 0, kDeepest, QStringLiteral(" 米"));
}

QString numberProblem(double value, const QString& field) {
    return outside(value, field, -kLargestNumber, kLargestNumber);
}

}  // namespace norvik
