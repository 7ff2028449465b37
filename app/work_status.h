#pragma once

#include <QDateTime>
#include <QString>

#include "net/link_watch.h"

namespace norvik {

// What the main window's status bar and lamp say, from plain facts fed in as
// they happen and the current time, so that every state can be reached in a
// test by moving a clock.
class WorkStatus {
public:
    void setLink(const LinkStatus& link) { link_ = link; }
    void setDevice(const QString& name, const QString& id);
    void positioningStarted(int periodSeconds, const QDateTime& at);
    void positioningStopped();
    void fixShown(const QDateTime& at);
    // A position text that carried a status but no position.
    void noFixReported(const QString& statusCode, const QDateTime& at);
    void setRecording(bool on, const QString& fileName);
    void rejected(const QString& reason);

    QString linkText(const QString& timeFormat) const;
    QString deviceText() const;
    QString fixText(const QDateTime& now) const;
    QString fixToolTip() const;
    QString recordingText() const;
    QString rejectedText() const;
    const QString& lastRejection() const { return lastRejection_; }
    int rejectedCount() const { return rejectedCount_; }

    // While positioning: the link is down, or no fix came for more than three
    // refresh periods. Empty when all is well or positioning is off.
    QString warning(const QDateTime& now) const;

    // What the lamp shows, in words beside it: red when positioning is off,
    // amber while the link is down or no fix comes, green otherwise.
    enum class Lamp { Stopped, Normal, Recording, LinkDown, NoFix };
    Lamp lamp(const QDateTime& now) const;
    static QString lampText(Lamp lamp);
    static QString lampToolTip();

    // A position as a surveyor reads it: "36.665311°N 117.396245°E".
    static QString positionText(const QString& latitude, const QString& latitudeLetter, const QString& longitude,
                                const QString& longitudeLetter);

    // True for a position text whose status field says "no fix" (0) or whose
    // coordinates are empty or all zeros: the device is there but has no fix.
    static bool reportsNoFix(const QString& position);
    static QString statusCode(const QString& position);

    // The meaning of a fix status code as the receivers send it.
    static QString statusCodeMeaning(const QString& code);

private:
    LinkStatus link_;
    QString deviceName_, deviceId_;
    bool positioning_ = false;
    int periodSeconds_ = 1;
    QDateTime positioningSince_;
    QDateTime lastFix_;
    bool noFix_ = false;
    QString noFixCode_;
    bool recording_ = false;
    QString recordingFile_;
    int rejectedCount_ = 0;
    QString lastRejection_;
};

}  // namespace norvik
