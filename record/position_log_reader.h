#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/settings.h"
#include "record/text_file.h"
#include "track/track.h"

class QIODevice;

namespace norvik {

struct SkippedRow {
    int line = 0;
    QString reason;  // shown to the operator as it is
};

// A position log read whole.
struct PositionLogContents {
    FileOutcome outcome;  // not ok only when the file cannot be read as a position log at all
    Track track;          // its readable rows, in file order
    std::vector<SkippedRow> skipped;
};

// The rows of a position log as recording writes them: GBK or the encoding
// its byte-order mark names, the header on line 1, eleven fields a row. The
// time column is read in the configured date and time formats. A row that
// cannot be read whole is skipped with its reason, never half-used; so is a
// last row without its line break, which a write cut short leaves behind.
class PositionLogReader {
public:
    // `settings` must outlive the reader.
    explicit PositionLogReader(const Settings& settings);
    ~PositionLogReader();
    PositionLogReader(const PositionLogReader&) = delete;
    PositionLogReader& operator=(const PositionLogReader&) = delete;

    // Line 1 of a file (none for an empty file): ok when it is the header of
    // a position log, else why the file is none.
    static FileOutcome header(std::optional<QStringView> firstLine);

    // A later line, numbered as an editor counts, and whether a line break
    // ended it: an empty text with `fix` filled in, or why the row cannot be
    // read (with `fix` left half-filled).
    QString read(QStringView line, int lineNumber, bool ended, Fix& fix);

private:
    class Times;
    std::unique_ptr<Times> times_;
};

// Reads a position log a block at a time and hands each fix over as soon as
// its row is read, so a command-line tool passes a log of any length through
// in the memory of a block. The outcome is not ok when the file is no
// position log, or when it cannot be read to its end (the fixes handed over
// before that stay handed over).
struct PositionLogReading {
    FileOutcome outcome;
    std::vector<SkippedRow> skipped;
};
using TakeFix = std::function<void(Fix&&)>;
PositionLogReading readPositionLog(const QString& path, const Settings& settings, const TakeFix& take);
PositionLogReading readPositionLog(QIODevice& file, const Settings& settings, const TakeFix& take,
                                   qint64 blockBytes = TextFileLines::kBlockBytes);

// About how many fixes a log file of this size holds (a row takes some seventy
// bytes), to reserve room for; no more than a long day's, whatever the file.
std::size_t expectedFixes(qint64 fileBytes);

// The same into a track: a position log's file, or its whole text with the
// byte-order mark already removed. Nothing is read from a file that cannot
// be read whole.
PositionLogContents readPositionLog(const QString& path, const Settings& settings);
PositionLogContents parsePositionLog(const QString& text, const Settings& settings);

}  // namespace norvik
