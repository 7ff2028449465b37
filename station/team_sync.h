#pragma once

// The catalogue's sync with a team's shared PostgreSQL database. The laptop
// always works on its own catalogue; a sync, when the team database can be
// reached, first takes the team's changes since the last one (records and
// the files' bytes), then gives the records changed here.
//
// Every record is written whole in its own transaction on each side, so a
// link cut at any point leaves no half record and no duplicate, and the next
// sync goes on from where this one stopped. A record changed on this laptop
// and on another since they last agreed keeps both versions: this laptop's
// stays in the catalogue, the other's is kept beside it as a conflict until
// the user chooses one (syncConflicts, resolveConflict).
//
// A sync runs on the thread that calls it, with a connection of its own;
// TeamSyncRunner runs it on a thread of its own for a window.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/settings.h"
#include "station/catalogue.h"

namespace norvik {

// Where the team database is; never its password.
struct TeamAddress {
    QString host;
    quint16 port = 5432;
    QString database;
    QString user;

    // postgresql://USER@HOST[:PORT]/DATABASE (postgres:// too). A password in
    // it is refused: it would stay in a shell's history or a settings file.
    // Throws StationError with the reason.
    static TeamAddress fromUrl(const QString& url);
    QString url() const;
};

struct SyncProgress {
    enum class Stage { Connecting, Pulling, Pushing };
    Stage stage = Stage::Connecting;
    int done = 0;   // records of this stage done
    int total = 0;  // records of this stage in all, as counted when it began
    QString table;  // of the record just done, or of the file just moved
    QString uid;
    // A file's bytes went up or came down; the record follows in its own step.
    bool fileOnly = false;
};

struct SyncOptions {
    // Where the files of others' logs and measurements go (its folders logs/
    // and measurements/). Empty: the folder this team's files went to before,
    // or else `team_files` beside the catalogue. Recorded in the catalogue.
    QString filesFolder;
    Settings settings;  // for reading logs whose file changed since they were indexed
    // Called on the sync's thread after every step; false stops the sync there.
    std::function<bool(const SyncProgress&)> progress;
};

struct SyncReport {
    QString team;      // the address, as a URL without password
    QString teamId;    // the database's own ID
    QString filesFolder;
    bool postgis = false;
    std::map<QString, int> up;    // records given, by table
    std::map<QString, int> down;  // records taken, by table
    int filesUp = 0;
    qint64 bytesUp = 0;
    int filesDown = 0;
    qint64 bytesDown = 0;
    int newConflicts = 0;   // found by this sync
    int openConflicts = 0;  // waiting for the user after it
    QStringList problems;   // records left for a later sync, each with its reason
    bool stopped = false;   // progress asked to stop
};

// Runs one sync. The password is used for this connection only and kept
// nowhere. Throws StationError when the database cannot be reached, its
// schema cannot be brought up to date, or the link fails on the way (what was
// done until then stays done, whole).
SyncReport syncWithTeam(Catalogue& catalogue, const TeamAddress& address, const QString& password,
                        const SyncOptions& options);

// A record changed both here and on the team since they last agreed; or
// one of the team's this laptop could not take as it is (its station code is
// another station's here), with `ours` empty: the next sync takes it once
// the way is free, or resolving it as theirs does now.
struct SyncConflict {
    QString table;  // stations, logs, marks, measurements, rating_curves
    QString uid;
    // Each version as JSON: revision, modified_utc, modified_by, deleted and
    // the record's columns; for a log or measurement also file_name,
    // file_sha256 and path (where that version's file is on this laptop).
    QJsonObject ours;
    QJsonObject theirs;
    QDateTime found;  // UTC
};

std::vector<SyncConflict> syncConflicts(Catalogue& catalogue);

enum class ConflictChoice { Ours, Theirs };

// Keeps one version: ours goes to the team at the next sync as the record's
// new revision; theirs replaces ours here. False when the record has no
// conflict (or no version here to keep). Works offline. Throws StationError
// when theirs cannot be taken as it is.
bool resolveConflict(Catalogue& catalogue, const QString& table, const QString& uid, ConflictChoice choice);

struct SyncOutcome {
    std::optional<SyncReport> report;  // none when it failed
    QString error;
};

// A sync on a thread of its own, for the window: the thread opens its own
// catalogue connection and database connection, and hands progress and the
// outcome to the thread that made the runner. One sync at a time.
class TeamSyncRunner {
public:
    TeamSyncRunner();
    ~TeamSyncRunner();  // stops a running sync at its next step and waits for it
    TeamSyncRunner(const TeamSyncRunner&) = delete;
    TeamSyncRunner& operator=(const TeamSyncRunner&) = delete;

    // False when a sync is running. `progress` and `done` run on the thread
    // that made the runner, in order; `done` last. The options' own progress,
    // if any, is called on the sync's thread and may stop it.
    bool start(const QString& cataloguePath, const TeamAddress& address, const QString& password, SyncOptions options,
               std::function<void(const SyncProgress&)> progress, std::function<void(const SyncOutcome&)> done);
    void stop();  // the running sync ends at its next step, with what it did kept
    bool running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace norvik
