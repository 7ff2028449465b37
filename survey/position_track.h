#pragma once

#include <QString>

#include "platform/settings.h"
#include "survey/track.h"

namespace norvik {

// A recorded position log as a track: its readable rows marked valid, in
// file order, with their UTC fix times in seconds. Rows the reader skips are
// left out. Throws SurveyError when the file cannot be read as a position
// log or holds no readable fix.
RecordedTrack trackFromPositionLog(const QString& path, const Settings& settings);

}  // namespace norvik
