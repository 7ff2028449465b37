#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace norvik {

// Every message box, question and file dialog goes through here so that tests
// can record them instead of opening windows.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A plain message box. It does not wait: a box raised while a message is
    // handled must not hold up the messages behind it.
    virtual void message(QWidget* parent, const QString& text) = 0;

    // The application's default error display, used for failures no handler
    // catches (map page calls, file errors). Does not wait either.
    virtual void error(QWidget* parent, const QString& text) = 0;

    // A box that leaves its window usable while it is open (the operator can
    // still stop positioning or recording behind it); `closed` runs once it
    // has been dismissed. `error` chooses the error display's look.
    virtual void notice(QWidget* parent, const QString& text, bool error, std::function<void()> closed) = 0;

    // An OK/Cancel question with a caption; true for OK. Waits for the answer.
    virtual bool question(QWidget* parent, const QString& caption, const QString& text) = 0;

    // A question with a caption and buttons of its own texts, the first the
    // default and the last the one Esc and closing the box choose; returns
    // the index of the button pressed. Waits for the answer. Without a box of
    // its own it asks question() with the first button as OK.
    virtual int choose(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons) {
        return question(parent, caption, text) ? 0 : static_cast<int>(buttons.size()) - 1;
    }

    // The open-file dialog, starting in `folder` and showing the files that
    // match `filter` ("名称 (*.csv)"); empty when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& folder = {}, const QString& filter = {}) = 0;

    // Where a position log is chosen (replay, 测流, summary, export),
    // starting in `folder`: the chosen logs, several when `several`; empty
    // when cancelled. Without a chooser of its own it is the open-file dialog.
    virtual QStringList openPositionLogs(QWidget* parent, const QString& folder, bool several) {
        return openPositionLogFiles(parent, folder, several);
    }

    // The open-file dialog showing position logs only (by their header) and folders.
    virtual QStringList openPositionLogFiles(QWidget* parent, const QString& folder, bool /*several*/) {
        const QString path = openFileName(parent, folder, QStringLiteral("测量记录文件 (*.csv)"));
        return path.isEmpty() ? QStringList() : QStringList{path};
    }

    // The save-file dialog with its caption, proposing `suggested` (a name or
    // a path) and showing `filter`; empty when cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                                 const QString& filter) = 0;
};

class QtDialogs : public Dialogs {
public:
    void message(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    void notice(QWidget* parent, const QString& text, bool error, std::function<void()> closed) override;
    bool question(QWidget* parent, const QString& caption, const QString& text) override;
    int choose(QWidget* parent, const QString& caption, const QString& text, const QStringList& buttons) override;
    QString openFileName(QWidget* parent, const QString& folder, const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                         const QString& filter) override;
};

}  // namespace norvik
