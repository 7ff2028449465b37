#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a fuzz entry point needs, and no more: each target's own program
// compiles this file alone (properties.h names what each target checks).
namespace norvik::fuzz {

// One fuzz target: the property it checks on any input.
struct Target {
    const char* name;  // also the folder of its corpus and kept crash inputs
    std::string (*violation)(const std::uint8_t* data, std::size_t size);
};

const std::vector<Target>& targets();
const Target* findTarget(const std::string& name);

}  // namespace norvik::fuzz
