// The transport on a serial port served over the network: the address forms, the telnet
// byte level, and the line against a scripted RFC 2217 server that behaves well or badly.
// Every fault must end in a failure that names the server's host and port.

#include "event_wait.h"
#include "network_address.h"
#include "network_line.h"
#include "scripted_rfc2217_server.h"
#include "ser2net_server.h"
#include "serial_transport.h"
#include "telnet_codec.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using core::SerialTransport;
using platform::LineSettings;
using testing_support::ScriptedRfc2217Server;
using testing_support::ScriptedServerBehaviour;
using testing_support::waitUntil;

namespace {

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (const int b : list)
        out.append(char(b));
    return out;
}

// Only baud and parity are set; every other field keeps the LineSettings default.
LineSettings settings8E1(std::uint32_t baud) {
    LineSettings s;
    s.baud = baud;
    s.parity = platform::Parity::Even;
    return s;
}

// Shorter waits for a silent server than a user gets, restored afterwards.
struct ShortTimeouts {
    // A member initialiser runs before the constructor body, so this captures the values in force
    // before the short ones are installed, and the destructor restores them even when an ASSERT
    // ends the test early.
    platform::NetworkLine::Timeouts before = platform::NetworkLine::timeouts();
    // The first value is the connect wait, as the "within 2 s" message in the
    // unanswered-connection test shows.
    ShortTimeouts() { platform::NetworkLine::setTimeouts({2000, 400}); }
    ~ShortTimeouts() { platform::NetworkLine::setTimeouts(before); }
};

struct Client {
    SerialTransport transport;
    QStringList failures;
    Client() {
        // Every lineFailed reason is kept in order, so tests can check both that none came and the
        // exact text of the first.
        QObject::connect(&transport, &core::Transport::lineFailed,
                         [this](const QString& why) { failures << why; });
    }
    // Keeps taking received bytes until at least count have gathered; if the wait runs out first,
    // the shorter result is returned and the caller's comparison shows what did arrive.
    QByteArray receive(qsizetype count, int timeoutMs = 3000) {
        QByteArray got;
        waitUntil(
            [&] {
                got += transport.takeReceived();
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
};

} // namespace

TEST(NetworkAddress, ReadsTheFormsAUserWrites) {
    struct Case {
        const char* name;
        bool valid;
        platform::NetworkPortKind kind;
        const char* host;
        int port;
    };
    // Invalid rows leave kind, host and port empty because the loop skips those checks; the rows
    // show the scheme is case-insensitive, a bare trailing slash is allowed, IPv6 brackets are
    // stripped from the host, and a missing or out-of-range port, user info, a path or an empty
    // host are rejected.
    const Case cases[] = {
        {"rfc2217://station3:4001", true, platform::NetworkPortKind::Rfc2217, "station3", 4001},
        {"RFC2217://10.0.0.7:2001/", true, platform::NetworkPortKind::Rfc2217, "10.0.0.7", 2001},
        {"socket://line-2.example:7000", true, platform::NetworkPortKind::RawSocket,
         "line-2.example", 7000},
        {"rfc2217://[::1]:4001", true, platform::NetworkPortKind::Rfc2217, "::1", 4001},
        {"rfc2217://station3", false, {}, "", 0},
        {"rfc2217://station3:0", false, {}, "", 0},
        {"rfc2217://station3:70000", false, {}, "", 0},
        {"rfc2217://user@station3:4001", false, {}, "", 0},
        {"rfc2217://station3:4001/dev/ttyS0", false, {}, "", 0},
        {"rfc2217://:4001", false, {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Even malformed addresses count as network ports, so a bad network address is reported as
        // such rather than being tried as a device name.
        EXPECT_TRUE(platform::looksLikeNetworkPort(QString::fromLatin1(c.name)));
        QString why;
        const auto address = platform::parseNetworkAddress(QString::fromLatin1(c.name), &why);
        ASSERT_EQ(address.has_value(), c.valid) << why.toStdString();
        if (!c.valid) {
            // Each rejection reason must quote the text the user wrote.
            EXPECT_TRUE(why.contains(QString::fromLatin1(c.name))) << why.toStdString();
            continue;
        }
        EXPECT_EQ(address->kind, c.kind);
        EXPECT_EQ(address->host, QString::fromLatin1(c.host));
        EXPECT_EQ(address->port, c.port);
    }
    EXPECT_FALSE(platform::looksLikeNetworkPort(QStringLiteral("/dev/ttyUSB0")));
    EXPECT_FALSE(platform::looksLikeNetworkPort(QStringLiteral("COM5")));
}

TEST(TelnetCodec, DoublesEveryIacInDataAndCommandValues) {
    // Each 0xFF in plain data is doubled, so two in become four out; in the command below the rate
    // 131071 puts two 0xFF bytes into the value, which appear as four, while the closing 0xFF 0xF0
    // pair stays single.
    EXPECT_EQ(platform::telnet::escaped(bytes({1, 0xFF, 0xFF, 2})),
              bytes({1, 0xFF, 0xFF, 0xFF, 0xFF, 2}));
    // A rate whose bytes hold 0xFF: 0x0001FFFF.
    EXPECT_EQ(platform::telnet::comPortCommand(1, platform::telnet::baudRateValue(131071)),
              bytes({0xFF, 0xFA, 44, 1, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}));
}

TEST(TelnetCodec, SplitsDataFromCommandsWhereverTheNetworkCutsThem) {
    using platform::telnet::Event;
    // Data, an escaped 0xFF, a negotiation, a sub-negotiation with an escaped 0xFF in its
    // value, a NOP, and data again.
    const QByteArray stream =
        bytes({'a', 0xFF, 0xFF, 'b',  0xFF, 0xFD, 44,   0xFF, 0xFA, 44,   101,
               0,   1,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xF1, 'c'});
    // Splitting at every position, from an empty first feed to an empty second one, makes the
    // decoder carry partial escapes, negotiations and sub-negotiations across the cut.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        platform::telnet::Decoder decoder;
        QByteArray data;
        std::vector<Event> events;
        decoder.feed(QByteArrayView(stream).first(cut), data, events);
        decoder.feed(QByteArrayView(stream).sliced(cut), data, events);
        EXPECT_EQ(data, bytes({'a', 0xFF, 'b', 'c'}));
        // The NOP yields no event, and the four 0xFF bytes inside the sub-negotiation value come
        // out as two in the payload.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, Event::Negotiation);
        EXPECT_EQ(events[0].verb, platform::telnet::kDo);
        EXPECT_EQ(events[0].option, 44);
        EXPECT_EQ(events[1].kind, Event::SubNegotiation);
        EXPECT_EQ(events[1].payload, bytes({101, 0, 1, 0xFF, 0xFF}));
    }
}

TEST(TelnetCodec, CutsAnEndlessSubNegotiation) {
    platform::telnet::Decoder decoder;
    QByteArray data;
    std::vector<platform::telnet::Event> events;
    // The sub-negotiation is opened and then flooded with 100000 bytes before it is closed.
    decoder.feed(bytes({0xFF, 0xFA, 44, 100}), data, events);
    decoder.feed(QByteArray(100000, 'x'), data, events);
    decoder.feed(bytes({0xFF, 0xF0, 'z'}), data, events);
    ASSERT_EQ(events.size(), 1u);
    // The payload is capped at kMaxPayload rather than growing with the flood, and none of the
    // flood leaks into data; only the 'z' after the close counts as data.
    EXPECT_EQ(events[0].payload.size(), platform::telnet::Decoder::kMaxPayload);
    EXPECT_EQ(data, QByteArray("z"));
}

TEST(NetworkTransport, SendsTheLineSettingsModemLinesAndPurgesAsRfc2217Commands) {
    ScriptedRfc2217Server server({});
    Client client;
    QString why;
    ASSERT_TRUE(client.transport.open(server.url(), settings8E1(57600), &why)) << why.toStdString();
    EXPECT_TRUE(client.transport.setModemLine(platform::ModemLine::Dtr, true));
    EXPECT_TRUE(client.transport.setModemLine(platform::ModemLine::Rts, false));
    EXPECT_TRUE(client.transport.purge(true, true));
    EXPECT_TRUE(client.transport.setBaudRate(115200));
    EXPECT_TRUE(client.transport.purge(false, true));
    // Fourteen commands are expected: the settings group sent at open, the modem lines and purge,
    // then the group again after the rate change.
    ASSERT_TRUE(waitUntil([&] { return server.comPortCommands().size() >= 14; }, 3000));
    // setBaudRate resends the whole settings group, not just the rate, as the repeated rows after
    // the purge show.
    const std::vector<QByteArray> expected = {
        bytes({1, 0, 0, 0xE1, 0x00}),
        bytes({2, 8}),
        bytes({3, 3}),
        bytes({4, 1}),
        bytes({5, 1}),
        bytes({5, 8}),  // DTR on
        bytes({5, 12}), // RTS off
        bytes({12, 3}), // purge both
        bytes({1, 0, 1, 0xC2, 0x00}),
        bytes({2, 8}),
        bytes({3, 3}),
        bytes({4, 1}),
        bytes({5, 1}),
        bytes({12, 2}), // purge what goes to the device
    };
    std::vector<QByteArray> got = server.comPortCommands();
    // Commands beyond the expected ones are cut off, so only the order and content of the first
    // fourteen are compared.
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(client.failures.isEmpty());
}

TEST(NetworkTransport, CarriesEveryByteValueBothWays) {
    ScriptedServerBehaviour echo;
    echo.echoData = true;
    ScriptedRfc2217Server server(echo);
    Client client;
    ASSERT_TRUE(client.transport.open(server.url(), LineSettings{}));
    QByteArray sent;
    for (int i = 0; i < 256; ++i)
        sent.append(char(i));
    // The extra run after all 256 values adds consecutive 0xFF bytes and a 0x00 between them, 261
    // bytes in all.
    sent += bytes({0xFF, 0xFF, 0xFF, 0x00, 0xFF});
    EXPECT_EQ(client.transport.write(sent), sent.size());
    EXPECT_EQ(client.receive(sent.size()), sent);
    // The server's decoded data must match what was sent, with every doubling undone.
    EXPECT_EQ(server.data(), sent);
    // On the wire each 0xFF was doubled: 0xFE, then 0xFF and the three more, 0x00, 0xFF.
    EXPECT_TRUE(server.wire().endsWith(QByteArray(1, char(0xFE)) + QByteArray(8, char(0xFF)) +
                                       QByteArray(1, '\0') + QByteArray(2, char(0xFF))));
}

TEST(NetworkTransport, OpeningFailsWithTheServerNamedWhenItRefuses) {
    ShortTimeouts shortWaits;
    struct Case {
        const char* name;
        ScriptedServerBehaviour behaviour;
        const char* reason;
    };
    ScriptedServerBehaviour refuseComPort;
    refuseComPort.refuseComPort = true;
    ScriptedServerBehaviour refuseBinary;
    refuseBinary.refuseBinary = true;
    ScriptedServerBehaviour noParity;
    noParity.parityAnswer = 1;
    ScriptedServerBehaviour noSettings;
    noSettings.answerSettings = false;
    ScriptedServerBehaviour silent;
    silent.answerNegotiation = false;
    // Each behaviour breaks one step of opening; the expected reason is a fragment, because the
    // full text also begins with the server's URL.
    const Case cases[] = {
        {"serial-port option refused", refuseComPort, "refused the serial-port option"},
        {"binary refused", refuseBinary, "refused binary transmission"},
        {"parity kept", noParity, "kept parity none where even was asked"},
        {"settings unanswered", noSettings, "did not confirm the line settings"},
        {"negotiation unanswered", silent, "did not answer the RFC 2217 negotiation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRfc2217Server server(c.behaviour);
        Client client;
        QString why;
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(client.transport.open(server.url(), settings8E1(115200), &why));
        // The 1500 ms bound lies below the 2000 ms connect wait set by ShortTimeouts, so a failure
        // in time shows the shorter wait decided it.
        EXPECT_LT(clock.elapsed(), 1500); // the answer time-out, not the connect one
        EXPECT_FALSE(client.transport.isOpen());
        EXPECT_TRUE(why.startsWith(QString::fromLatin1(server.url() + ": "))) << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
    }
}

TEST(NetworkTransport, ARefusedConnectionNamesHostAndPort) {
    const std::uint16_t port = testing_support::freeLoopbackPort();
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    Client client;
    QString why;
    // The test relies on nothing listening on that loopback port, so the connection is refused at
    // once.
    EXPECT_FALSE(client.transport.open(url, LineSettings{}, &why));
    EXPECT_EQ(why, url + QStringLiteral(": the connection was refused (is the server running and "
                                        "serving this port?)"));
}

// A listener whose queue is full takes no more connections: the client's attempt waits for an
// answer that never comes, and gives up after the connect time-out.
TEST(NetworkTransport, AnUnansweredConnectionGivesUpAfterItsOwnTimeOut) {
    ShortTimeouts shortWaits;
    // The listener is bound to loopback with port 0, so the kernel picks a port that getsockname
    // then reads back into address.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // A backlog of 0 and a listener that never calls accept let the filler connections take up the
    // queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    // Four non-blocking connects are started without checking their results; they only need to
    // occupy the queue.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), length);
    }
    // Gives the filler handshakes time to settle before the client's own attempt.
    QThread::msleep(50);
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(ntohs(address.sin_port));
    Client client;
    QString why;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client.transport.open(url, LineSettings{}, &why));
    const qint64 took = clock.elapsed();
    // The sockets are closed only after the elapsed time is taken, so the client's attempt meets a
    // full queue for its whole wait.
    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
    EXPECT_EQ(why, url + QStringLiteral(": no answer to the connection within 2 s"));
    // Timing must sit near the 2000 ms connect wait: not before it and well short of twice it.
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 4000);
}

TEST(NetworkTransport, AConnectionDroppedMidwayFailsTheLineWithTheServerNamed) {
    ScriptedServerBehaviour drop;
    drop.dropAfterDataBytes = 10;
    ScriptedRfc2217Server server(drop);
    Client client;
    ASSERT_TRUE(client.transport.open(server.url(), LineSettings{}));
    // Five bytes stay under the server's ten-byte limit, so no failure may come yet.
    client.transport.write(QByteArray(5, 'a'));
    EXPECT_TRUE(client.failures.isEmpty());
    // Twenty more bytes cross the limit, and the server then closes the link.
    client.transport.write(QByteArray(20, 'b'));
    ASSERT_TRUE(waitUntil([&] { return !client.failures.isEmpty(); }, 3000));
    EXPECT_EQ(client.failures.front(), QString::fromLatin1(server.url()) +
                                           QStringLiteral(": the server closed the connection"));
    // Writing on afterwards is refused, not taken.
    EXPECT_EQ(client.transport.write(QByteArray(4, 'c')), -1);
}

TEST(NetworkTransport, FollowsNotificationsAndIgnoresWhatItDoesNotUse) {
    ScriptedServerBehaviour chatty;
    // Data, a modem-state and a line-state notification, the server's signature naming a
    // path, data, then a request to hold back data.
    chatty.sendWhenNegotiated = QByteArray("ok") + bytes({0xFF, 0xFA, 44, 107, 0xB0, 0xFF, 0xF0}) +
                                bytes({0xFF, 0xFA, 44, 106, 0x60, 0xFF, 0xF0}) +
                                bytes({0xFF, 0xFA, 44, 100}) + QByteArray("/etc/passwd") +
                                bytes({0xFF, 0xF0}) + QByteArray("!") +
                                bytes({0xFF, 0xFA, 44, 108, 0xFF, 0xF0});
    ScriptedRfc2217Server server(chatty);
    // NetworkLine is used directly, not through SerialTransport, so modem state, line state and
    // suspension can be inspected.
    platform::NetworkLine line;
    const auto address = platform::parseNetworkAddress(QString::fromLatin1(server.url()));
    ASSERT_TRUE(address);
    QString why;
    int error = 0;
    ASSERT_TRUE(line.open(*address, &why, &error)) << why.toStdString();
    ASSERT_TRUE(line.configure(LineSettings{}));
    QByteArray data;
    // Reads in 64-byte pieces until the line reports it is suspended, which the server's last
    // message asks for.
    waitUntil(
        [&] {
            char buffer[64];
            const auto got = line.read(buffer, sizeof buffer);
            if (got > 0) data.append(buffer, got);
            return line.suspended();
        },
        3000);
    // Only "ok" and "!" reach the data; the notifications and the server's signature are taken out
    // of the stream, and the path in the signature is not acted on.
    EXPECT_EQ(data, QByteArray("ok!"));
    EXPECT_EQ(line.modemState(), std::optional<std::uint8_t>(0xB0));
    EXPECT_EQ(line.lineState(), std::optional<std::uint8_t>(0x60));
    ASSERT_TRUE(line.suspended());
    // Held back while the server asks so; nothing reaches it.
    EXPECT_EQ(line.write("xyz", 3, 200), 0);
    EXPECT_TRUE(line.failure().isEmpty());
    EXPECT_FALSE(server.data().contains("xyz"));
}

TEST(NetworkTransport, ARawSocketCarriesBytesUnchangedAndNoLineControl) {
    ScriptedServerBehaviour rawEcho;
    rawEcho.answerNegotiation = false; // a raw port negotiates nothing
    rawEcho.rawEcho = true;
    ScriptedRfc2217Server server(rawEcho);
    const QString url = QStringLiteral("socket://127.0.0.1:%1").arg(server.port());
    Client client;
    ASSERT_TRUE(client.transport.open(url, settings8E1(115200)));
    const QByteArray sent = bytes({0x7F, 0xFF, 0x00, 0xFF, 0xFF});
    EXPECT_EQ(client.transport.write(sent), sent.size());
    ASSERT_TRUE(waitUntil([&] { return server.wire().size() >= sent.size(); }, 3000));
    // The wire holds exactly the bytes sent, with no 0xFF doubling on a raw socket.
    EXPECT_EQ(server.wire(), sent);
    EXPECT_EQ(client.receive(sent.size()), sent); // the server's echo, 0xFF and all
    // Line control has no meaning on a raw socket: the calls return false, yet no line failure is
    // raised.
    EXPECT_FALSE(client.transport.setModemLine(platform::ModemLine::Dtr, true));
    EXPECT_FALSE(client.transport.setBaudRate(9600));
    EXPECT_TRUE(client.failures.isEmpty());
}
