#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <random>

#include "platform/clock.h"
#include "sim/simulated_river.h"

namespace norvik {

// A clock that runs `scale` times as fast as the one it follows, from the
// moment the scale was set; it never jumps when the scale changes.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(const Clock& base) : base_(base) {}
    QDateTime now() const override;
    void setScale(double scale);
    double scale() const { return scale_; }

private:
    const Clock& base_;
    double scale_ = 1;
    QDateTime origin_;      // this clock's moment when the scale was set
    QDateTime baseOrigin_;  // the base clock's moment then
};

// One field device as the relay simulator plays it. It answers the four
// device commands with the data a real device sends back, each as one
// complete JSON message handed to the sink:
//   "power"     {"action":"trans","ext":"power","context":"4.15@27"}, the
//               voltage dropping slowly with time, the signal wandering;
//   "beep"      {"action":"info","context":"设备 <id> 蜂鸣"};
//   "startWork" with the period p in seconds: a fix at once and then every p
//               seconds, {"action":"trans","ext":"gps","context":"hhmmss.00,
//               ddmm.mmmmm,N,dddmm.mmmmm,E,1,08,0.9,545.4"} with the UTC time
//               of day, the boat drifting about 1 m/s down a meandering
//               course from 36.6653 N 117.3962 E; and an echo reading at once
//               and then every second, {"action":"trans","ext":"water",
//               "context":<24 hex digits>} with the nearest, strongest and
//               farthest ranges in centimetres in bytes 1–2, 5–6, 9–10;
//   "stopWork"  stops both. The boat moves only while working.
//
// Fault drills (setOption):
//   "rate" n          n fixes per second instead of the period (1–1000);
//                     "0", "off" or empty returns to the period.
//   "samesecond" on   every fix is sent twice, the second a copy within the
//                     same second.
//   "nofix" on        fixes without a position: 0000.0000 and 00000.0000,
//                     status 0, no satellites.
//   "hemisphere" x    letters sent beside the same magnitudes: "S", "W",
//                     "SW"; "N", "E", "NE", "off" or empty for the default.
//   "malformed" x     broken payloads: x is a list of kinds joined by "," or
//                     "+" among "fields" (six fields only), "time"
//                     ("250000.00"), "coordinate" (latitude "12.5") and "echo"
//                     (a first pair "ZZ"), or "on"/"all" for every kind;
//                     fixes take the chosen position kinds in turn.
//   "short-echo" on   echo readings of 20 hex digits, short of the farthest
//                     range.
//   "time-scale" n    the device's clock runs n times as fast (1–1000) from
//                     now on: its fixes and echo readings come n times a
//                     second, each a device second apart, and its runs on the
//                     river go n times as fast; "1", "off" or empty for real time.
//   "river…"          river mode (see SimulatedRiver): while it is on, the
//                     device does the chosen run on the river instead of
//                     drifting, and the strongest echo target is the depth
//                     below it. The run begins again at "startWork" and
//                     whenever the river or the run changes, from where the
//                     device then is (the first bank on the middle section
//                     at first).
// Switches take "on", "1", "true", "yes" and "off", "0", "false", "no" or
// empty. An unknown option or value returns false and changes nothing.
class SimulatedDevice : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const QByteArray& message)>;

    // Without a seed the noise is seeded at random; without a clock the
    // system clock is used. The clock, if given, must outlive the device.
    SimulatedDevice(QString deviceId, Sink sink, std::optional<quint32> seed = std::nullopt,
                    const Clock* clock = nullptr, QObject* parent = nullptr);

    // context is the command word, ext its argument. False for an unknown
    // command or a "startWork" period that is not a whole number of seconds
    // from 1 to 86400; nothing changes then.
    bool handleCommand(const QString& context, const QString& ext);
    bool setOption(const QString& name, const QString& value);

    const QString& deviceId() const { return deviceId_; }
    bool isWorking() const { return working_; }
    // Milliseconds between fixes while working, 0 while stopped.
    int positionIntervalMs() const;
    const SimulatedRiver& river() const { return river_; }

    // How long one device second lasts on the timers; 1000 unless a test
    // wants the device to run faster.
    void setSecondLengthMs(int milliseconds);

    // One fix, or one echo reading, now; the timers call these.
    void sendPosition();
    void sendEchoReading();

private:
    enum MalformedKind : unsigned { Fields = 1, Time = 2, Coordinate = 4, Echo = 8 };

    void startWork(int periodSeconds);
    SimulatedRiver::Place currentPlace() const;
    void beginRun(SimulatedRiver::Place from);
    void stopWork();
    void restartTimers();
    void moveTo(const QDateTime& now);
    QString positionText(const QDateTime& now);
    QString echoText(const QDateTime& now);
    void send(const char* action, const char* ext, const QString& context);
    double noise(double spread);

    QString deviceId_;
    Sink sink_;
    SystemClock systemClock_;
    const Clock* clock_;
    ScaledClock deviceClock_;
    std::mt19937 random_;
    QDateTime createdAt_;

    QTimer positionTimer_;
    QTimer echoTimer_;
    int secondLengthMs_ = 1000;
    bool working_ = false;
    int periodSeconds_ = 1;

    int rate_ = 0;
    bool sameSecond_ = false;
    bool noFix_ = false;
    bool south_ = false;
    bool west_ = false;
    unsigned malformed_ = 0;
    unsigned malformedTurn_ = 0;
    bool shortEcho_ = false;

    double latitude_ = 36.6653;
    double longitude_ = 117.3962;
    double courseMetres_ = 0;
    QDateTime lastMove_;
    SimulatedRiver river_;
    QDateTime runStart_;
    SimulatedRiver::Place riverPlace_;  // where the device is on the river, without noise, as of runStart_
    int satellites_ = 8;
    int signal_ = 27;
};

}  // namespace norvik
