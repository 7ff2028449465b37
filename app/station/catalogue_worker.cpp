#include "app/station/catalogue_worker.h"

namespace norvik {

CatalogueWorker::CatalogueWorker(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
    context_ = new QObject;
    context_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("catalogue"));
    thread_.start();
    QMetaObject::invokeMethod(context_, [this] {
        QString problem;
        try {
            catalogue_ = std::make_unique<Catalogue>(path_);
        } catch (const StationError& error) {
            problem = error.text();
        }
        QMetaObject::invokeMethod(
            this,
            [this, problem] {
                open_ = problem.isEmpty();
                emit opened(open_, problem);
            },
            Qt::QueuedConnection);
    });
}

CatalogueWorker::~CatalogueWorker() {
    stopping_ = true;
    // The catalogue's connection goes on the thread that made it.
    QMetaObject::invokeMethod(context_, [this] { catalogue_.reset(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void CatalogueWorker::post(std::function<void(Catalogue&)> job) {
    QMetaObject::invokeMethod(context_, [this, job = std::move(job)] {
        if (!catalogue_ || stopping_) return;
        job(*catalogue_);
    });
}

void CatalogueWorker::reportFailure(QPointer<QObject> guard, std::function<void(const QString&)> failed,
                                    const QString& text) {
    QMetaObject::invokeMethod(
        this,
        [this, guard, failed = std::move(failed), text] {
            if (failed) {
                if (guard) failed(text);
            } else {
                emit this->failed(text);
            }
        },
        Qt::QueuedConnection);
}

void CatalogueWorker::write(std::function<void(Catalogue&)> work, std::function<void(const QString&)> failed) {
    ask(
        this,
        [work = std::move(work)](Catalogue& catalogue) {
            work(catalogue);
            return true;
        },
        [](bool) {}, std::move(failed));
}

}  // namespace norvik
