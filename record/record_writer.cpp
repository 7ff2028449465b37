#include "record/record_writer.h"

#include <QMetaObject>
#include <QPointer>

namespace norvik {

RecordWriter::RecordWriter(QObject* parent) : QObject(parent), thread_([this] { run(); }) {}

RecordWriter::~RecordWriter() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void RecordWriter::write(std::function<FileOutcome()> write, Done done) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(write), std::move(done)});
    }
    wake_.notify_one();
}

void RecordWriter::flush() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

std::size_t RecordWriter::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() + (busy_ ? 1 : 0);
}

void RecordWriter::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            if (jobs_.empty()) written_.notify_all();
            wake_.wait(lock, [this] { return !jobs_.empty() || ending_; });
            if (jobs_.empty()) return;  // ending, and all is written
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        const FileOutcome outcome = job.write();
        if (job.done) {
            QMetaObject::invokeMethod(
                this, [done = std::move(job.done), outcome] { done(outcome); }, Qt::QueuedConnection);
        }
    }
}

}  // namespace norvik
