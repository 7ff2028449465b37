#pragma once

#include "platform/text_error.h"

namespace norvik {

// A position, metric or echo-sounder value that cannot be converted.
class MeasureError : public TextError {
public:
    using TextError::TextError;
};

}  // namespace norvik
