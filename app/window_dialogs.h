#pragma once

#include "platform/dialogs.h"

namespace norvik {

struct Services;

// Qt's dialogs, with the position-log list where a log is chosen.
class WindowDialogs final : public QtDialogs {
public:
    explicit WindowDialogs(Services& services) : services_(services) {}

    QStringList openPositionLogs(QWidget* parent, const QString& folder, bool several) override;
    QStringList openPositionLogFiles(QWidget* parent, const QString& folder, bool several) override;

private:
    Services& services_;
};

}  // namespace norvik
