#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string_view>

#include "properties.h"

using norvik::fuzz::Target;

namespace {

class FuzzInputs : public ::testing::TestWithParam<Target> {};

// The committed seeds and every crash input the fuzzing kept hold the
// target's property in this ordinary build too.
TEST_P(FuzzInputs, EveryKeptInputHoldsTheProperty) {
    const Target& target = GetParam();
    int seeds = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const QDir folder(QStringLiteral(NORVIK_FUZZ_DIR "/%1/%2").arg(QLatin1String(kind), QLatin1String(target.name)));
        for (const QFileInfo& entry : folder.entryInfoList(QDir::Files, QDir::Name)) {
            QFile file(entry.filePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << entry.filePath().toStdString();
            const QByteArray input = file.readAll();
            EXPECT_EQ(target.violation(reinterpret_cast<const std::uint8_t*>(input.constData()),
                                       static_cast<std::size_t>(input.size())),
                      "")
                << entry.filePath().toStdString();
            if (std::string_view(kind) == "corpus") ++seeds;
        }
    }
    EXPECT_GT(seeds, 0) << "no seed inputs for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(norvik::fuzz::targets()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
