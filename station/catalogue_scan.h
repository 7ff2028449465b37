#pragma once

// Indexing a folder of logs: what recording wrote before the catalogue
// existed, or while it was not looking. The files stay the record; a scan
// can rebuild the catalogue's index of them at any time.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "platform/settings.h"
#include "station/catalogue.h"

namespace norvik {

struct ScanOptions {
    // Given a value, every log found (new or indexed before) gets it; empty: left as it is.
    QString stationUid;
    QString label;
    std::optional<LogKind> kind;  // only logs of this kind are looked at
    // Called after each file with the files done and the files in all;
    // returning false stops the scan (what was indexed stays).
    std::function<bool(int done, int total)> progress;
};

struct ScanReport {
    int files = 0;      // logs looked at
    int added = 0;      // new to the catalogue
    int updated = 0;    // indexed again: the file changed, or its station or label was set
    int moved = 0;      // a file indexed before under another path (same bytes)
    int unchanged = 0;
    int missing = 0;    // indexed in this folder, no longer there
    int marksAdded = 0;
    struct Skipped {
        QString path;
        QString reason;
    };
    std::vector<Skipped> skipped;  // CSV files that are no log, and logs that cannot be read
    bool stopped = false;
};

// SHA-256 of the bytes, in lower-case hexadecimal.
QString sha256Hex(const QByteArray& bytes);
// The same of a file's bytes; empty when it cannot be read.
QString fileSha256(const QString& path);

// Indexes the position and echo logs directly in `folder` (CSV files whose
// header is a log's; others are skipped and named) and the marks of its
// Marks.csv, each mark with the position log it was made during. A file
// indexed before is read again only when its size or time changed; a file
// that is new here but has the bytes of a log whose file is gone is that log,
// moved; a log of this folder whose file is gone is marked missing. Throws
// StationError when the folder cannot be read or the catalogue not written.
ScanReport scanLogFolder(Catalogue& catalogue, const QString& folder, const Settings& settings,
                         const ScanOptions& options = {});

// Indexes one log file as a scan does (read again only when it changed since
// it was indexed), giving it the options' station and label. Throws
// StationError for a file that is no log or cannot be read.
LogRecord indexLogFile(Catalogue& catalogue, const QString& path, const Settings& settings,
                       const ScanOptions& options = {});

// Indexes the marks of the folder's marks file that are not indexed yet, each
// with the position log it was made during (and the options' station when
// given); returns how many were added.
int indexFolderMarks(Catalogue& catalogue, const QString& folder, const ScanOptions& options = {});

}  // namespace norvik
