#pragma once

#include "platform/text_error.h"

namespace norvik {

// An input the station's record cannot use: too few or impossible rating
// points, an unreadable points file, a catalogue that cannot be opened or
// migrated. text() is shown as it is.
class StationError : public TextError {
public:
    using TextError::TextError;
};

}  // namespace norvik
