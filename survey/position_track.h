#pragma once

#include <QDateTime>
#include <QString>

#include "platform/settings.h"
#include "survey/track.h"

namespace norvik {

// A recorded position log as a track: its readable rows marked valid, in
// file order, with their UTC fix times in seconds. Rows the reader skips are
// left out. Throws SurveyError when the file cannot be read as a position
// log or holds no readable fix.
RecordedTrack trackFromPositionLog(const QString& path, const Settings& settings);

// The fixes of `track` from one moment to another (either order, both
// included), as a track of its own named `source`: a float run cut from the
// live track between two marks. Throws SurveyError when fewer than two fixes
// lie between them.
RecordedTrack trackBetween(const RecordedTrack& track, const QDateTime& from, const QDateTime& to,
                           const QString& source);

}  // namespace norvik
