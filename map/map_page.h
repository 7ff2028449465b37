#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace norvik {

// One argument of a page call: a string, or a slot marked as not supplied
// (the page sees undefined there).
struct PageArgument {
    QString text;
    bool supplied = true;

    PageArgument(const QString& value) : text(value) {}  // NOLINT: strings convert implicitly
    PageArgument(const char* value) : text(QString::fromUtf8(value)) {}  // NOLINT
    static PageArgument omitted() {
        PageArgument argument{QString()};
        argument.supplied = false;
        return argument;
    }
};

struct PageCallResult {
    bool ok = false;
    QString value;  // the function's result as text; empty for undefined
    QString error;  // why the call failed, when !ok
};

// The map page in the main window's browser. A call names a global function
// of the page and hands it separate string arguments; no script is ever
// composed from the argument texts.
//
// Calls complete asynchronously, on the user-interface thread and in the
// order they were made; the caller continues in `done`.
class MapPage {
public:
    using Done = std::function<void(const PageCallResult&)>;

    virtual ~MapPage() = default;
    virtual void call(const QString& function, const QList<PageArgument>& arguments, Done done) = 0;
};

}  // namespace norvik
