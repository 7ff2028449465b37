// discharge_validation [MEASUREMENTS] [SEED]
//
// Whether the stated uncertainty of a discharge is honest: over many
// measurements of random simulated rivers (sim/simulated_survey.h), how often
// the river's true discharge lies within the stated ±% at 95 %, and how wide
// that interval is against the errors actually made. Prints the figures, in
// all and by the number of floats.
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/simulated_survey.h"

namespace {

struct Case {
    int floats = 0;
    double error = 0;    // %, signed
    double percent = 0;  // the stated ±%
};

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(std::min<double>(values.size() - 1, std::floor(q * values.size())))];
}

void report(const char* name, const std::vector<Case>& cases) {
    if (cases.empty()) return;
    int covered = 0;
    std::vector<double> errors, widths;
    double standardised = 0;
    for (const Case& c : cases) {
        if (std::abs(c.error) <= c.percent) ++covered;
        errors.push_back(std::abs(c.error));
        widths.push_back(c.percent);
        // The error in the standard uncertainty the interval stands for (half its ±%).
        standardised += std::pow(c.error / (c.percent / 2), 2);
    }
    std::printf("%-8s %6zu  %8.1f %%  %9.2f %%  %8.2f %%  %9.2f %%  %6.2f\n", name, cases.size(),
                100.0 * covered / cases.size(), quantile(errors, 0.5), quantile(errors, 0.95), quantile(widths, 0.5),
                1 / std::sqrt(standardised / cases.size()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 20261216u);
    std::vector<Case> cases;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        const norvik::SimulatedSurvey survey = norvik::simulateSurvey(random);
        const norvik::MeasurementResult result = norvik::computeMeasurement(survey.measurement);
        if (!result.discharge || !result.uncertainty) {
            ++refused;
            continue;
        }
        cases.push_back({survey.floats, (result.discharge->discharge / survey.trueDischarge - 1) * 100,
                         result.uncertainty->percent});
    }
    std::printf("%d simulated measurements, %d without a discharge (no valid float or no profile)\n", count, refused);
    std::printf("%-8s %6s  %10s  %11s  %10s  %11s  %6s\n", "floats", "cases", "covered", "|error| 50%", "|error| 95%",
                "±% median", "width");
    report("all", cases);
    const std::pair<int, int> groups[] = {{1, 1}, {2, 4}, {5, 9}, {10, 14}, {15, 20}};
    for (const auto& [low, high] : groups) {
        std::vector<Case> group;
        for (const Case& c : cases) {
            if (c.floats >= low && c.floats <= high) group.push_back(c);
        }
        char name[32];
        std::snprintf(name, sizeof name, low == high ? "%d" : "%d-%d", low, high);
        report(name, group);
    }
    std::printf("covered: the true discharge within the stated ±%% (95 %% stated); width: the stated uncertainty\n"
                "over the errors' own spread (the root mean square of error / half the ±%%, inverted): 1 is exact,\n"
                "2 an interval twice as wide as the errors needed\n");
    return 0;
}
