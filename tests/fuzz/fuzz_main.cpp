#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"

// One libFuzzer entry point per target; NORVIK_FUZZ_TARGET names the property.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const norvik::fuzz::Target* const target = norvik::fuzz::findTarget(NORVIK_FUZZ_TARGET);
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s\n", NORVIK_FUZZ_TARGET);
        std::abort();
    }
    const std::string violation = target->violation(data, size);
    if (!violation.empty()) {
        std::fprintf(stderr, "property of %s violated: %s\n", NORVIK_FUZZ_TARGET, violation.c_str());
        std::abort();
    }
    return 0;
}
