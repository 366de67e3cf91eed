#pragma once
// A real ser2net, started for a test or a benchmark on the loopback address: each device
// path (a simulator's pseudo-terminal) served on a free TCP port of its own, over RFC 2217
// by default. Stopped when the object goes.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

namespace testing_support {

class Ser2netServer {
public:
    struct Config {
        bool rfc2217 = true;    // false: a raw TCP port (socket://)
        bool charDelay = false; // ser2net's default is true: a wait after each device byte
    };

    // The installed program; empty when ser2net is not installed.
    static QString program();

    Ser2netServer() = default;
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // Serves `devices`; false with the reason in `why`.
    bool start(const QStringList& devices, const Config& config, QString* why);
    bool start(const QStringList& devices, QString* why) { return start(devices, Config{}, why); }
    void stop();

    std::uint16_t port(int index) const { return ports_.at(std::size_t(index)); }
    // "rfc2217://127.0.0.1:PORT" (or socket://) for the device at `index`.
    QString url(int index) const;
    // What ser2net printed, for a failing test's message.
    QString log() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    std::vector<std::uint16_t> ports_;
    bool rfc2217_ = true;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
std::uint16_t freeLoopbackPort();

} // namespace testing_support
