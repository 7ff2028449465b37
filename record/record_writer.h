#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "record/text_file.h"

namespace norvik {

// The thread that writes a recording's rows and the captures, so the window
// never waits on the disk. Lines go to their files in the order they were
// handed over, each written and synced on its own as appendLine does, so a
// crash or a kill loses at most the lines still waiting here (at most what
// arrived during the last sync). Destroying the writer writes everything
// handed over before it returns.
class RecordWriter final : public QObject {
    Q_OBJECT
public:
    // Runs on the thread that owns the writer once the line is written (or
    // not); dropped when the writer is gone by then.
    using Done = std::function<void(const FileOutcome&)>;

    explicit RecordWriter(QObject* parent = nullptr);
    ~RecordWriter() override;

    // Runs `write` (an append to a file, which returns once the bytes are on
    // disk) after everything handed over before it.
    void write(std::function<FileOutcome()> write, Done done);

    // Waits until every line handed over so far is on disk.
    void flush();

    // Lines handed over and not yet written.
    std::size_t waiting() const;

private:
    struct Job {
        std::function<FileOutcome()> write;
        Done done;
    };
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace norvik
