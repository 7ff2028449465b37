#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace norvik {

// Where secrets live (the 天地图 key, a password): never in a settings file.
// Production keeps them in the desktop's secret store; tests in memory.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret kept under `name`; an empty text when there is none,
    // nothing when the store could not be asked.
    virtual std::optional<QString> read(const QString& name) = 0;
    // Keeps `value` under `name`; an empty value forgets it. False when it
    // could not be kept.
    virtual bool write(const QString& name, const QString& value) = 0;
    // For the settings dialog: where secrets are kept when that is not the
    // desktop's store, otherwise empty.
    virtual QString note() const = 0;
};

// Secrets held for the run only.
class MemorySecretStore final : public SecretStore {
public:
    std::optional<QString> read(const QString& name) override { return values.value(name); }
    bool write(const QString& name, const QString& value) override {
        if (value.isEmpty()) {
            values.remove(name);
        } else {
            values.insert(name, value);
        }
        return true;
    }
    QString note() const override { return {}; }

    QHash<QString, QString> values;
};

// Secrets in a file only its user may read (mode 0600), where no desktop
// secret store runs.
class UserFileSecretStore final : public SecretStore {
public:
    explicit UserFileSecretStore(QString file) : file_(std::move(file)) {}
    std::optional<QString> read(const QString& name) override;
    bool write(const QString& name, const QString& value) override;
    QString note() const override;
    const QString& file() const { return file_; }

private:
    QString file_;
};

// The desktop's secret store through QtKeychain (the Secret Service or
// KWallet); when none answers, the user-only file, and the note says so.
// Reads wait for the store's answer (they are made at start, before any
// window); writes do not wait: a failure falls back to the file.
class DesktopSecretStore final : public SecretStore {
public:
    DesktopSecretStore(QString service, QString fallbackFile, int timeoutMs = 5000);
    ~DesktopSecretStore() override;

    std::optional<QString> read(const QString& name) override;
    bool write(const QString& name, const QString& value) override;
    QString note() const override;
    bool usingFallback() const { return usingFallback_; }

private:
    QString service_;
    UserFileSecretStore fallback_;
    int timeoutMs_;
    bool usingFallback_ = false;
    bool probed_ = false;
};

// The secrets file beside the user's settings file.
QString defaultSecretsFile();

}  // namespace norvik
