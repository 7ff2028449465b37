#include "platform/secret_store.h"

#include <QDir>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include "platform/user_settings.h"

namespace norvik {

Q_LOGGING_CATEGORY(lcSecrets, "norvik.secrets", QtWarningMsg)

std::optional<QString> UserFileSecretStore::read(const QString& name) {
    if (!QFile::exists(file_)) return QString();
    const QSettings secrets(file_, QSettings::IniFormat);
    if (secrets.status() != QSettings::NoError) return std::nullopt;
    return secrets.value(name).toString();
}

bool UserFileSecretStore::write(const QString& name, const QString& value) {
    if (value.isEmpty() && !QFile::exists(file_)) return true;
    // Made the user's alone before anything is written into it.
    if (!keepPrivate(file_)) return false;
    QSettings secrets(file_, QSettings::IniFormat);
    if (value.isEmpty()) {
        secrets.remove(name);
    } else {
        secrets.setValue(name, value);
    }
    secrets.sync();
    return secrets.status() == QSettings::NoError;
}

QString UserFileSecretStore::note() const {
    return QStringLiteral("未找到系统密钥库：密钥保存在只有本用户可读的文件 %1 中。")
        .arg(QDir::toNativeSeparators(file_));
}

DesktopSecretStore::DesktopSecretStore(QString service, QString fallbackFile, int timeoutMs)
    : service_(std::move(service)), fallback_(std::move(fallbackFile)), timeoutMs_(timeoutMs) {}

DesktopSecretStore::~DesktopSecretStore() = default;

namespace {

struct JobAnswer {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
    QString errorText;
};

// A store that cannot answer at all: secrets go to the file instead.
bool storeMissing(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError || error == QKeychain::AccessDeniedByUser || error == QKeychain::AccessDenied;
}

}  // namespace

std::optional<QString> DesktopSecretStore::read(const QString& name) {
    if (usingFallback_) return fallback_.read(name);
    // The job deletes itself when it ends, even after the wait here gave up on it.
    auto answer = std::make_shared<JobAnswer>();
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(name);
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    QObject::connect(job, &QKeychain::Job::finished, job, [answer, waiting](QKeychain::Job* done) {
        answer->finished = true;
        answer->error = done->error();
        answer->errorText = done->errorString();
        answer->text = static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
        if (waiting) waiting->quit();
    });
    QTimer::singleShot(timeoutMs_, &loop, &QEventLoop::quit);
    job->start();
    if (!answer->finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    probed_ = true;
    if (!answer->finished || storeMissing(answer->error)) {
        qCWarning(lcSecrets) << "no desktop secret store answered:"
                             << (answer->finished ? answer->errorText : QStringLiteral("no answer in time"));
        usingFallback_ = true;
        return fallback_.read(name);
    }
    if (answer->error == QKeychain::EntryNotFound) {
        // Kept in the file while no store ran.
        return fallback_.read(name);
    }
    if (answer->error != QKeychain::NoError) return std::nullopt;
    return answer->text;
}

bool DesktopSecretStore::write(const QString& name, const QString& value) {
    if (!probed_) read(name);
    if (usingFallback_) return fallback_.write(name, value);
    // The window does not wait for the store: a failure sends the secret to the file.
    QKeychain::Job* job = nullptr;
    if (value.isEmpty()) {
        auto* remove = new QKeychain::DeletePasswordJob(service_);
        remove->setKey(name);
        job = remove;
    } else {
        auto* keep = new QKeychain::WritePasswordJob(service_);
        keep->setKey(name);
        keep->setTextData(value);
        job = keep;
    }
    job->setAutoDelete(true);
    const QString fallbackFile = fallback_.file();
    QObject::connect(job, &QKeychain::Job::finished, job, [fallbackFile, name, value](QKeychain::Job* done) {
        UserFileSecretStore fallback(fallbackFile);
        if (done->error() == QKeychain::NoError || (value.isEmpty() && done->error() == QKeychain::EntryNotFound)) {
            // Kept in the store: no copy stays in the file.
            fallback.write(name, QString());
            return;
        }
        qCWarning(lcSecrets) << "the desktop secret store did not keep a secret:" << done->errorString();
        fallback.write(name, value);
    });
    job->start();
    return true;
}

QString DesktopSecretStore::note() const { return usingFallback_ ? fallback_.note() : QString(); }

QString defaultSecretsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/secrets.conf");
}

}  // namespace norvik
