/*
 * Drives a serial line over a non-blocking TCP socket. open() clears all per-connection state and
 * connects; for RFC 2217 it then sends option requests and waits for the answers, after which
 * configure, setModemLine and purge send serial-port commands. receiveNow takes in what arrives: a
 * raw line appends it to pending_, and an RFC 2217 line feeds the telnet decoder and dispatches
 * its events to the two handlers. The first failure is kept and makes later calls refuse, though
 * read still hands out bytes received before it.
 */
#include "network_line.h"

#include "tcp_connect.h"

#include <QByteArrayView>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace telnet;

// These are process-wide and atomic, so a change made from another thread is seen whole; each open
// or command reads them afresh.
std::atomic<int> g_connectMs{NetworkLine::Timeouts{}.connectMs};
std::atomic<int> g_answerMs{NetworkLine::Timeouts{}.answerMs};

constexpr qsizetype kReadChunk = 4096;

std::int64_t monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// This is the byte sent in the set-parity command, and parityName reads the same numbering back:
// Odd goes out as 2, and a server answering 2 reads as "odd".
std::uint8_t parityCode(Parity parity) {
    switch (parity) {
    case Parity::None:
        return 1;
    case Parity::Odd:
        return 2;
    case Parity::Even:
        return 3;
    case Parity::Mark:
        return 4;
    case Parity::Space:
        return 5;
    }
    return 1;
}

std::uint8_t stopSizeCode(StopBits stopBits) {
    switch (stopBits) {
    case StopBits::One:
        return 1;
    case StopBits::Two:
        return 2;
    case StopBits::OneAndHalf:
        return 3;
    }
    return 1;
}

// A code outside the table is shown by number, e.g. "code 9", instead of indexing past the array.
QString parityName(std::uint32_t code) {
    static const char* const names[] = {"none", "odd", "even", "mark", "space"};
    return code >= 1 && code <= 5 ? QLatin1String(names[code - 1])
                                  : QStringLiteral("code %1").arg(code);
}

QString stopSizeName(std::uint32_t code) {
    static const char* const names[] = {"1", "2", "1.5"};
    return code >= 1 && code <= 3 ? QLatin1String(names[code - 1])
                                  : QStringLiteral("code %1").arg(code);
}

} // namespace

void NetworkLine::setTimeouts(const Timeouts& timeouts) {
    g_connectMs.store(timeouts.connectMs);
    g_answerMs.store(timeouts.answerMs);
}

NetworkLine::Timeouts NetworkLine::timeouts() {
    return {g_connectMs.load(), g_answerMs.load()};
}

NetworkLine::~NetworkLine() {
    close();
}

void NetworkLine::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void NetworkLine::fail(const QString& reason) {
    if (!failure_.isEmpty()) return;
    failure_ = address_.text + QStringLiteral(": ") + reason;
}

bool NetworkLine::open(const NetworkAddress& address, QString* errorText, int* error) {
    // Everything from an earlier connection is cleared, so a reopened object carries no answers or
    // state from the old server.
    close();
    address_ = address;
    decoder_.reset();
    pending_.clear();
    failure_.clear();
    ours_ = {};
    theirs_ = {};
    answered_ = {};
    confirmed_ = {};
    rawSettings_.reset();
    lineState_.reset();
    modemState_.reset();
    suspended_ = false;
    int connectError = 0;
    // A raw socket needs no negotiation; on RFC 2217 a connection whose negotiation fails counts
    // as failed.
    const bool ok = connectTo(address, &connectError) && (!controlsLine() || negotiate());
    if (!ok) {
        if (errorText) *errorText = failure_;
        // A protocol failure has no errno of its own, so it reports EPROTO.
        if (error) *error = connectError != 0 ? connectError : EPROTO;
        // The socket closes but failure_ stays, so failure() still gives the reason.
        close();
    }
    return ok;
}

bool NetworkLine::connectTo(const NetworkAddress& address, int* error) {
    const TcpConnection connection = connectTcp(address.host, address.port, timeouts().connectMs);
    *error = connection.error;
    if (connection.fd < 0) {
        fail(connection.reason);
        return false;
    }
    fd_ = connection.fd;
    return true;
}

// Marking each request as asked lets handleNegotiation tell the server's answer from a request of
// its own. The wait covers only the serial-port and both binary requests; suppress-go-ahead
// answers are handled if they come but are not waited for.
bool NetworkLine::negotiate() {
    // Both directions binary (data bytes pass unchanged), no go-ahead, and the serial-port
    // option, which the client performs.
    const struct {
        std::uint8_t verb;
        std::uint8_t option;
    } asks[] = {{kWill, kOptionComPort},
                {kWill, kOptionBinary},
                {kDo, kOptionBinary},
                {kWill, kOptionSuppressGoAhead},
                {kDo, kOptionSuppressGoAhead}};
    QByteArray request;
    for (const auto& ask : asks) {
        request += negotiation(ask.verb, ask.option);
        (ask.verb == kWill ? ours_ : theirs_)[ask.option].asked = true;
    }
    // All five requests go out in one write; a stalled send has already set failure_.
    if (!sendAll(request, timeouts().answerMs)) return false;
    const auto answered = [this] {
        return !ours_[kOptionComPort].asked && !ours_[kOptionBinary].asked &&
               !theirs_[kOptionBinary].asked;
    };
    const int answerMs = timeouts().answerMs;
    // receiveUntil is also false when a refusal was handled during the wait; fail() then keeps
    // that earlier reason and drops the timeout text.
    if (!receiveUntil(answerMs, answered)) {
        fail(QStringLiteral("the server did not answer the RFC 2217 negotiation within %1 (is it "
                            "a telnet port with RFC 2217? a raw TCP port is socket://)")
                 .arg(secondsText(answerMs)));
        return false;
    }
    return failure_.isEmpty();
}

// The deadline is fixed, so time spent handling data counts against it: with a 3000 ms timeout and
// 1000 ms already gone, poll waits at most 2000 ms.
template <typename Done> bool NetworkLine::receiveUntil(int timeoutMs, Done done) {
    const std::int64_t deadline = monotonicMs() + timeoutMs;
    while (failure_.isEmpty() && !done()) {
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0) return false;
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(left));
        // An interrupted poll goes round again with the time left.
        if (ready < 0 && errno != EINTR) {
            fail(QStringLiteral("the connection failed (%1)")
                     .arg(QString::fromLocal8Bit(::strerror(errno))));
            break;
        }
        if (ready > 0 && !receiveNow()) break;
    }
    return failure_.isEmpty();
}

// Drains the socket without blocking, one 4096-byte chunk at a time. A short read means nothing
// more is waiting, so it stops without another call.
bool NetworkLine::receiveNow() {
    if (fd_ < 0 || !failure_.isEmpty()) return false;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0 && !controlsLine()) {
            // A raw port carries data only: 0xFF is a byte like any other.
            pending_.append(buffer, qsizetype(got));
            if (got < qsizetype(sizeof buffer)) return true;
            continue;
        }
        if (got > 0) {
            std::vector<Event> events;
            // The decoder appends data bytes to pending_ and returns telnet commands as events,
            // which are handled in order.
            decoder_.feed(QByteArrayView(buffer, got), pending_, events);
            for (const Event& event : events)
                handle(event);
            if (!failure_.isEmpty()) return false;
            if (got < qsizetype(sizeof buffer)) return true;
            continue;
        }
        if (got == 0) {
            fail(QStringLiteral("the server closed the connection"));
            return false;
        }
        if (errno == EINTR) continue;
        // Nothing more to read for now, which is not an error on a non-blocking socket.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        fail(QStringLiteral("the connection was lost (%1)")
                 .arg(QString::fromLocal8Bit(::strerror(errno))));
        return false;
    }
}

void NetworkLine::handle(const Event& event) {
    if (event.kind == Event::Negotiation)
        handleNegotiation(event.verb, event.option);
    else if (event.option == kOptionComPort)
        handleComPort(event.payload);
}

// DO/DONT concern an option we perform (ours_) and WILL/WONT one the server performs (theirs_).
// The reply mirrors this: DO BINARY is answered with WILL BINARY.
void NetworkLine::handleNegotiation(std::uint8_t verb, std::uint8_t option) {
    const bool wanted = option == kOptionBinary || option == kOptionSuppressGoAhead ||
                        (option == kOptionComPort && controlsLine());
    const bool aboutUs = verb == kDo || verb == kDont;
    OptionState& state = (aboutUs ? ours_ : theirs_)[option];
    const bool agreed = verb == kDo || verb == kWill;
    const std::uint8_t yes = aboutUs ? kWill : kDo;
    const std::uint8_t no = aboutUs ? kWont : kDont;
    // The pending request is cleared whatever the answer, so negotiate's wait condition sees the
    // reply.
    const bool wasAsked = std::exchange(state.asked, false);
    if (agreed && wanted) {
        // Answer a request, not the answer to our own.
        if (!state.enabled && !wasAsked) sendAll(negotiation(yes, option), timeouts().answerMs);
        state.enabled = true;
        return;
    }
    if (agreed) {
        // An unwanted option is refused once; a server that asks again gets no further reply.
        if (!state.refused) sendAll(negotiation(no, option), timeouts().answerMs);
        state.refused = true;
        return;
    }
    // WONT or DONT: the option is off. Without binary both ways or the serial-port option the
    // line cannot carry a download.
    state.enabled = false;
    if (option == kOptionComPort && controlsLine())
        fail(QStringLiteral("the server refused the serial-port option (RFC 2217)"));
    else if (option == kOptionBinary)
        fail(QStringLiteral("the server refused binary transmission"));
}

void NetworkLine::handleComPort(const QByteArray& payload) {
    if (payload.isEmpty()) return;
    const auto code = std::uint8_t(payload[0]);
    // Only the server's answers and notifications (codes above 100) mean anything to us; a
    // server's signature or a client-side code is ignored.
    if (code <= kServerCode) return;
    // value is the payload after the code byte; first is its first byte, or 0 when it has none.
    const QByteArrayView value = QByteArrayView(payload).sliced(1);
    const std::uint8_t first = value.isEmpty() ? 0 : std::uint8_t(value[0]);
    // A server reply carries the client's command code plus kServerCode, so subtracting it maps
    // the reply to the command it answers; the reply to set-parity, for example, confirms the
    // parity.
    switch (code - kServerCode) {
    case kSetBaudRate:
        answered_[kBaud] = true;
        confirmed_[kBaud] = baudRateFrom(value);
        break;
    case kSetDataSize:
        answered_[kDataSize] = true;
        confirmed_[kDataSize] = first;
        break;
    case kSetParity:
        answered_[kParity] = true;
        confirmed_[kParity] = first;
        break;
    case kSetStopSize:
        answered_[kStopSize] = true;
        confirmed_[kStopSize] = first;
        break;
    case kNotifyLineState:
        lineState_ = first;
        break;
    case kNotifyModemState:
        modemState_ = first;
        break;
    case kFlowControlSuspend:
        suspended_ = true;
        break;
    case kFlowControlResume:
        suspended_ = false;
        break;
    default:
        break;
    }
}

// On RFC 2217, all four settings and the flow control go out in one write, then it waits until the
// rate, data size, parity and stop size have each been answered. Flow control is sent but not
// checked.
bool NetworkLine::configure(const LineSettings& settings) {
    if (fd_ < 0 || !failure_.isEmpty()) return false;
    if (!controlsLine()) {
        // A raw port cannot change settings. The first ones are recorded as what the server has,
        // and later calls succeed only with the same values.
        if (!rawSettings_) rawSettings_ = settings;
        return *rawSettings_ == settings;
    }
    // asked holds each value in the numbering the server answers in and is indexed like
    // confirmed_, so the two compare slot by slot.
    const std::uint32_t asked[kSettingCount] = {settings.baud, std::uint32_t(settings.dataBits),
                                                parityCode(settings.parity),
                                                stopSizeCode(settings.stopBits)};
    QByteArray request = comPortCommand(kSetBaudRate, baudRateValue(settings.baud));
    request += comPortCommand(kSetDataSize, QByteArray(1, char(asked[kDataSize])));
    request += comPortCommand(kSetParity, QByteArray(1, char(asked[kParity])));
    request += comPortCommand(kSetStopSize, QByteArray(1, char(asked[kStopSize])));
    const std::uint8_t flow = settings.rtsCtsFlowControl    ? kControlHardware
                              : settings.xonXoffFlowControl ? kControlXonXoff
                                                            : kControlNoFlow;
    request += comPortCommand(kSetControl, QByteArray(1, char(flow)));
    // This is cleared before sending, so answers to an earlier configure cannot satisfy this wait.
    answered_ = {};
    const int answerMs = timeouts().answerMs;
    if (!sendAll(request, answerMs)) return false;
    const bool answered = receiveUntil(answerMs, [this] {
        return std::all_of(answered_.begin(), answered_.end(), [](bool a) { return a; });
    });
    if (!answered) {
        fail(QStringLiteral("the server did not confirm the line settings within %1")
                 .arg(secondsText(answerMs)));
        return false;
    }
    // The server answers with what the port now has; anything else than asked means it
    // cannot do it, and a download on other settings would only garble.
    const auto differs = [&](Setting setting, const QString& what, const QString& kept,
                             const QString& wanted) {
        if (confirmed_[setting] == asked[setting]) return false;
        fail(QStringLiteral("the server kept %1 %2 where %3 was asked").arg(what, kept, wanted));
        return true;
    };
    // The checks run in order and stop at the first mismatch, whose text becomes the failure, e.g.
    // "the server kept the rate 9600 where 115200 was asked".
    if (differs(kBaud, QStringLiteral("the rate"), QString::number(confirmed_[kBaud]),
                QString::number(asked[kBaud])) ||
        differs(kDataSize, QStringLiteral("data bits"), QString::number(confirmed_[kDataSize]),
                QString::number(asked[kDataSize])) ||
        differs(kParity, QStringLiteral("parity"), parityName(confirmed_[kParity]),
                parityName(asked[kParity])) ||
        differs(kStopSize, QStringLiteral("stop bits"), stopSizeName(confirmed_[kStopSize]),
                stopSizeName(asked[kStopSize])))
        return false;
    return true;
}

bool NetworkLine::setModemLine(ModemLine line, bool raised) {
    if (fd_ < 0 || !failure_.isEmpty() || !controlsLine()) return false;
    const std::uint8_t value = line == ModemLine::Dtr ? (raised ? kControlDtrOn : kControlDtrOff)
                                                      : (raised ? kControlRtsOn : kControlRtsOff);
    return sendAll(comPortCommand(kSetControl, QByteArray(1, char(value))), timeouts().answerMs);
}

bool NetworkLine::purge(bool input, bool output) {
    if (fd_ < 0 || !failure_.isEmpty() || (!input && !output)) return false;
    bool sent = true;
    if (controlsLine()) {
        // The direction codes name the device side: input is data coming from the device, output
        // is data going to it.
        const std::uint8_t which = input && output ? kPurgeBoth
                                   : input         ? kPurgeFromDevice
                                                   : kPurgeToDevice;
        sent = sendAll(comPortCommand(kPurgeData, QByteArray(1, char(which))), timeouts().answerMs);
    }
    if (input) {
        // What is already on its way is as old as what the server drops.
        receiveNow();
        pending_.clear();
    }
    return sent && failure_.isEmpty();
}

std::int64_t NetworkLine::read(void* buffer, std::int64_t maxBytes) {
    if (fd_ < 0) return -1;
    if (maxBytes <= 0) return 0;
    // The socket is read only when pending_ cannot fill the request: with 10 bytes pending and
    // maxBytes 4, it is not touched.
    if (pending_.size() < maxBytes) receiveNow();
    // Bytes that came before a failure are still the device's: hand them over first.
    const std::int64_t count = std::min<std::int64_t>(maxBytes, pending_.size());
    // With no data it returns 0 while the line works and -1 once it has failed.
    if (count == 0) return failure_.isEmpty() ? 0 : -1;
    std::memcpy(buffer, pending_.constData(), size_t(count));
    pending_.remove(0, qsizetype(count));
    return count;
}

std::int64_t NetworkLine::write(const void* data, std::int64_t count, int stallMs) {
    if (fd_ < 0 || !failure_.isEmpty()) return -1;
    if (count <= 0) return 0;
    // While the server has suspended flow, this waits up to stallMs for a resume; if flow is still
    // suspended, nothing was written and it returns 0.
    if (suspended_) {
        receiveUntil(stallMs, [this] { return !suspended_; });
        if (!failure_.isEmpty()) return -1;
        if (suspended_) return 0;
    }
    const QByteArrayView source(static_cast<const char*>(data), qsizetype(count));
    // On RFC 2217 each 0xFF data byte is doubled so the server does not take it for a command.
    const QByteArray wire = controlsLine() ? escaped(source) : source.toByteArray();
    std::int64_t sent = 0;
    if (sendAll(wire, stallMs, &sent)) return count;
    // Count the data bytes that went whole; a doubled 0xFF cut in two is not one of them.
    std::int64_t taken = 0;
    // Maps wire bytes back to data bytes. "A\xFFB" goes out as "A\xFF\xFFB"; if 2 of those 4 bytes
    // went through, taken is 1, because the doubled byte arrived only in part.
    for (std::int64_t onWire = 0; taken < count; ++taken) {
        const std::int64_t width = controlsLine() && std::uint8_t(source[taken]) == kIac ? 2 : 1;
        if (onWire + width > sent) break;
        onWire += width;
    }
    // sendAll returns false only after setting failure_, so a write that got nothing whole through
    // reports -1.
    return taken > 0 ? taken : -1;
}

// Sends in a non-blocking loop. The stall limit counts from the last byte accepted rather than
// from the start, so a slow but moving server is waited for.
bool NetworkLine::sendAll(QByteArrayView bytes, int stallMs, std::int64_t* sent) {
    std::int64_t done = 0;
    std::int64_t lastProgress = monotonicMs();
    while (done < bytes.size() && failure_.isEmpty()) {
        const ssize_t put = ::send(fd_, bytes.data() + done, size_t(bytes.size() - done),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            done += put;
            lastProgress = monotonicMs();
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(QStringLiteral("the connection was lost (%1)")
                     .arg(QString::fromLocal8Bit(::strerror(errno))));
            break;
        }
        const std::int64_t waited = monotonicMs() - lastProgress;
        if (waited >= stallMs) {
            // A server that takes nothing for this long is gone for any download; later bytes
            // could not follow a half-sent command anyway.
            fail(QStringLiteral("the server took no data for %1").arg(secondsText(int(waited))));
            break;
        }
        // Waits for room in slices of at most 50 ms and rechecks the stall time after each one.
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, int(std::min<std::int64_t>(stallMs - waited, 50)));
    }
    if (sent) *sent = done;
    return done == bytes.size();
}

} // namespace platform
