#pragma once

#include "platform/text_error.h"

namespace norvik {

// An input the discharge cannot be computed from: a missing or unreadable
// file, a degenerate section, no valid float. text() is shown as it is.
class SurveyError : public TextError {
public:
    using TextError::TextError;
};

}  // namespace norvik
