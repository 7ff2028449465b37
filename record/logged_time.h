#pragma once

namespace norvik {

// The logs write a fix's time as its UTC moment eight hours on (Beijing
// time), whatever the computer's zone; whoever reads or shows a logged time
// shifts by this.
inline constexpr int kLoggedTimeShiftSeconds = 480 * 60;

}  // namespace norvik
