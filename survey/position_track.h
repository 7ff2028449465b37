#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

#include "platform/settings.h"
#include "record/position_log_reader.h"
#include "track/track.h"

namespace norvik {

// A track a measurement is made from: its fixes, where it came from (a log's
// path, or the live track) and the rows of its log that gave no fix, in line
// order.
struct PassageMemo;
std::shared_ptr<PassageMemo> newPassageMemo();

struct SurveyTrack {
    QString source;
    Track fixes;
    std::vector<SkippedRow> unread;
    // Its passages through the sections asked last (see passagesOf), shared
    // by its copies: the fixes never change once read, and a recomputation
    // that leaves the section as it was need not find them again.
    std::shared_ptr<PassageMemo> passageMemo = newPassageMemo();
};

// A recorded position log as a track: its readable rows marked valid, in
// file order. Rows the reader skips, and rows marked invalid, are unread.
// Throws SurveyError when the file cannot be read as a position log or holds
// no readable fix.
SurveyTrack trackFromPositionLog(const QString& path, const Settings& settings);

// The positioned fixes of the live track from one moment to another (either
// order, both included), as a track of its own named `source`: a float run
// cut between two marks. Throws SurveyError when fewer than two fixes lie
// between them.
SurveyTrack trackBetween(const Track& live, const QDateTime& from, const QDateTime& to, const QString& source);

}  // namespace norvik
