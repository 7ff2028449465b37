#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <cstdio>
#include <utility>
#include <vector>
#include <unistd.h>

#include "sim/relay_server.h"

// norvik-relay: a relay server with simulated devices, for demos, tests and
// fault drills. Commands on standard input (one a line): drop, refuse <ms>,
// coalesce on|off, split on|off, say <text>, device <option> <value>.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvik-relay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Norvik relay server simulator"));
    parser.addHelpOption();
    QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."), QStringLiteral("address"),
                                  QStringLiteral("127.0.0.1"));
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0 picks a free one)."), QStringLiteral("port"),
                                  QStringLiteral("4445"));
    QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder of the accounts file."), QStringLiteral("folder"),
                                  QCoreApplication::applicationDirPath());
    parser.addOptions({hostOption, portOption, dataOption});
    // The simulated devices' options, as "device NAME VALUE" would set them.
    const std::vector<std::pair<QCommandLineOption, QString>> deviceOptions{
        {{QStringLiteral("river"), QStringLiteral("River mode: \"rectangular W D\", \"triangular W D\" or \"table y:d,...\"."),
          QStringLiteral("shape")},
         QStringLiteral("river")},
        {{QStringLiteral("river-velocity"), QStringLiteral("Surface velocity at the centre in m/s and the bank exponent: \"U [p]\"."),
          QStringLiteral("velocity")},
         QStringLiteral("river-velocity")},
        {{QStringLiteral("river-noise"), QStringLiteral("GNSS noise of the river runs in metres."), QStringLiteral("metres")},
         QStringLiteral("river-noise")},
        {{QStringLiteral("river-run"), QStringLiteral("The run on the river: \"sounding\" or \"float y [x]\"."),
          QStringLiteral("run")},
         QStringLiteral("river-run")},
        {{QStringLiteral("river-carry"),
          QStringLiteral("\"on [v]\": a float run begins where the device was, the float carried to its release point."),
          QStringLiteral("on|off")},
         QStringLiteral("river-carry")},
        {{QStringLiteral("river-return"),
          QStringLiteral("\"on [x]\": a float is carried back upstream once x metres below the middle section."),
          QStringLiteral("on|off")},
         QStringLiteral("river-return")},
        {{QStringLiteral("river-sounding-drift"),
          QStringLiteral("Metres the sounding boat drifts downstream while it crosses."), QStringLiteral("metres")},
         QStringLiteral("river-sounding-drift")},
        {{QStringLiteral("time-scale"), QStringLiteral("The devices' clocks run this many times as fast (1-1000)."),
          QStringLiteral("factor")},
         QStringLiteral("time-scale")},
    };
    for (const auto& [option, name] : deviceOptions) parser.addOption(option);
    parser.process(app);

    norvik::AccountStore accounts(QDir(parser.value(dataOption)).filePath(QStringLiteral("norvik-relay-accounts.json")));
    if (!accounts.load()) {
        std::fprintf(stderr, "norvik-relay: cannot read or create the accounts file (is it damaged?)\n");
        return 1;
    }
    norvik::RelayServer server(accounts);
    const QHostAddress address(parser.value(hostOption));
    if (!server.listen(address, static_cast<quint16>(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "norvik-relay: cannot listen on %s:%s\n", qPrintable(parser.value(hostOption)),
                     qPrintable(parser.value(portOption)));
        return 1;
    }
    std::printf("norvik-relay listening on %s:%u (demo account: %s / %s)\n", qPrintable(address.toString()),
                server.port(), norvik::AccountStore::kDemoName, norvik::AccountStore::kDemoPassword);
    for (const auto& [option, name] : deviceOptions) {
        if (parser.isSet(option)) server.command(QStringLiteral("device %1 %2").arg(name, parser.value(option)));
    }
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);  // no more commands; keep serving
            return;
        }
        pending.append(buffer, count);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            server.command(QString::fromUtf8(pending.left(newline)).trimmed());
            pending.remove(0, newline + 1);
        }
    });
    return app.exec();
}
