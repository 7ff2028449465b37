// Built only under ThreadSanitizer, to show that the options in environment.sh
// hide nothing of ours: an unguarded variable is read in a function a Mailbox
// runs from Qt's event delivery while the thread that posted it writes it. The
// test passes only when the sanitizer reports that race.
#include <QCoreApplication>

#include <thread>

#include "platform/mailbox.h"

namespace {

int unguarded = 0;

[[gnu::noinline]] int readUnguarded() { return unguarded; }

[[gnu::noinline]] void writeUnguarded(int value) { unguarded = value; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    norvik::Mailbox mailbox;
    int seen = -1;
    std::thread writer([&] {
        mailbox.post([&] {
            seen = readUnguarded();
            QCoreApplication::quit();
        });
        // After the hand-over: nothing orders this write against the read.
        writeUnguarded(1);
    });
    QCoreApplication::exec();
    writer.join();
    return seen >= 0 ? 0 : 1;
}
