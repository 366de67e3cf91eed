/*
 * Runs a one-connection telnet and RFC 2217 peer on a background thread started by the
 * constructor. The listening socket is bound to a kernel-chosen loopback port, run() polls until a
 * client arrives, and serve() then reads that client until stop, drop or hang-up. Each received
 * block goes through consume(), which logs the raw bytes and walks a byte-level state machine that
 * unescapes data into takeData() and answers option verbs and COM-PORT sub-negotiations as the
 * behaviour flags say. wire_, data_ and commands_ are shared with the test thread under mutex_,
 * while the parsing state belongs to the server thread alone.
 */
#include "scripted_rfc2217_server.h"

#include <QFile>
#include <QMutexLocker>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Telnet command bytes; WILL to DONT are consecutive, which the Command state relies on with a
// single range check.
constexpr std::uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
constexpr std::uint8_t BINARY = 0, SGA = 3, COMPORT = 44;

// Builds bytes from unsigned values, so values above 127 need no char casts at the call site:
// bytes({IAC, DO, COMPORT}) gives the three bytes 255, 253, 44.
QByteArray bytes(std::initializer_list<std::uint8_t> list) {
    QByteArray out;
    for (const std::uint8_t b : list)
        out.append(char(b));
    return out;
}

} // namespace

ScriptedRfc2217Server::ScriptedRfc2217Server(ScriptedServerBehaviour behaviour)
    : behaviour_(std::move(behaviour)) {
    // Binding with a zero port lets the kernel choose one, and getsockname reads it back; if any
    // step fails, port_ stays 0.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(listenFd_, 1) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    // The thread starts last, after listenFd_ and port_ are set, so run() sees them.
    thread_ = std::thread([this] { run(); });
}

ScriptedRfc2217Server::~ScriptedRfc2217Server() {
    // Both loops poll with a 20 ms timeout and recheck stop_, so the join returns soon after this.
    stop_ = true;
    thread_.join();
    // Closed only after the join, because the server thread polls this descriptor until it
    // returns.
    if (listenFd_ >= 0) ::close(listenFd_);
}

QByteArray ScriptedRfc2217Server::url() const {
    return "rfc2217://127.0.0.1:" + QByteArray::number(port_);
}

QByteArray ScriptedRfc2217Server::wire() const {
    // The server thread appends to these buffers while a test reads them, so each getter returns a
    // copy taken under the lock.
    QMutexLocker lock(&mutex_);
    return wire_;
}

QByteArray ScriptedRfc2217Server::data() const {
    QMutexLocker lock(&mutex_);
    return data_;
}

std::vector<QByteArray> ScriptedRfc2217Server::comPortCommands() const {
    QMutexLocker lock(&mutex_);
    return commands_;
}

// Serves a single client: once serve() returns, run() returns too, and no later connection is
// accepted.
void ScriptedRfc2217Server::run() {
    while (!stop_) {
        pollfd pfd{listenFd_, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Set before serving, so a test can wait for the client to arrive.
        connected_ = true;
        serve(fd);
        return;
    }
}

void ScriptedRfc2217Server::serve(int fd) {
    // The relay device is opened non-blocking and switched to raw mode, so its bytes pass
    // unaltered, with no echo or line editing.
    if (!behaviour_.relayDevice.isEmpty()) {
        deviceFd_ = ::open(QFile::encodeName(behaviour_.relayDevice).constData(),
                           O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios raw{};
        if (deviceFd_ >= 0 && ::tcgetattr(deviceFd_, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(deviceFd_, TCSANOW, &raw);
        }
    }
    char buffer[4096];
    while (!stop_ && !dropped_) {
        pollfd pfds[2] = {{fd, POLLIN, 0}, {deviceFd_, POLLIN, 0}};
        // With no device, deviceFd_ is -1 and only the first entry is polled.
        if (::poll(pfds, deviceFd_ >= 0 ? 2 : 1, 20) <= 0) continue;
        if (pfds[1].revents & POLLIN) relayFromDevice(fd);
        // POLLHUP or POLLERR also lead to recv(), which then returns 0 or -1 and ends the loop.
        if (!(pfds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        consume(fd, buffer, long(got));
    }
    ::close(fd);
    if (deviceFd_ >= 0) ::close(deviceFd_);
}

void ScriptedRfc2217Server::relayFromDevice(int fd) {
    char buffer[4096];
    const ssize_t got = ::read(deviceFd_, buffer, sizeof buffer);
    // Device bytes read before COM-PORT is agreed are discarded. Each IAC is doubled as telnet
    // data requires: device bytes 0x41 0xFF go out as 0x41 0xFF 0xFF.
    if (got <= 0 || !negotiated_) return;
    QByteArray out;
    for (ssize_t i = 0; i < got; ++i) {
        out.append(buffer[i]);
        if (std::uint8_t(buffer[i]) == IAC) out.append(buffer[i]);
    }
    sendRaw(fd, out);
}

void ScriptedRfc2217Server::sendRaw(int fd, const QByteArray& out) {
    // Nothing is sent after a drop; MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE, and
    // the send result is not checked.
    if (dropped_ || out.isEmpty()) return;
    ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
}

void ScriptedRfc2217Server::takeData(int fd, std::uint8_t byte) {
    long total;
    {
        QMutexLocker lock(&mutex_);
        data_.append(char(byte));
        // The count is taken under the lock and used afterwards for the drop threshold.
        total = long(data_.size());
    }
    if (behaviour_.echoData)
        sendRaw(fd, byte == IAC ? bytes({IAC, IAC}) : QByteArray(1, char(byte)));
    if (deviceFd_ >= 0) {
        const char c = char(byte);
        // The device is non-blocking, so a full buffer (EAGAIN) is retried every 100 µs until the
        // byte is accepted; any other error loses that byte.
        while (::write(deviceFd_, &c, 1) < 0 && errno == EAGAIN)
            ::usleep(100);
    }
    // A negative threshold disables dropping. With 3, the third data byte is still logged, echoed
    // and relayed, then the socket is shut down and consume() stops at the next byte.
    if (behaviour_.dropAfterDataBytes >= 0 && total >= behaviour_.dropAfterDataBytes) {
        ::shutdown(fd, SHUT_RDWR);
        dropped_ = true;
    }
}

void ScriptedRfc2217Server::consume(int fd, const char* in, long count) {
    {
        QMutexLocker lock(&mutex_);
        // The whole block is logged before parsing, including any bytes past a drop point.
        wire_.append(in, count);
    }
    // Raw echo skips parsing entirely, so data_ and commands_ stay empty.
    if (behaviour_.rawEcho) {
        sendRaw(fd, QByteArray(in, count));
        return;
    }
    for (long i = 0; i < count && !dropped_; ++i) {
        const auto byte = std::uint8_t(in[i]);
        // state_ persists between calls, so a sequence split across two recv() blocks still
        // parses.
        switch (state_) {
        case State::Data:
            if (byte == IAC)
                state_ = State::Command;
            else
                takeData(fd, byte);
            break;
        case State::Command:
            // IAC IAC stands for one data byte of value 255.
            if (byte == IAC) {
                takeData(fd, byte);
                state_ = State::Data;
            } else if (byte >= WILL && byte <= DONT) {
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == SB) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                // Any other command byte is ignored.
                state_ = State::Data;
            }
            break;
        case State::Option: {
            state_ = State::Data;
            // The state is reset first, so a silent server still parses the stream correctly.
            if (!behaviour_.answerNegotiation) break;
            const bool will = verb_ == WILL, doIt = verb_ == DO;
            if (will && byte == COMPORT) {
                sendRaw(fd, bytes({IAC, behaviour_.refuseComPort ? DONT : DO, COMPORT}));
                // negotiated_ is set only once, so sendWhenNegotiated goes out a single time even
                // if the client repeats WILL; it also gates device relaying.
                if (!behaviour_.refuseComPort && !negotiated_) {
                    negotiated_ = true;
                    sendRaw(fd, behaviour_.sendWhenNegotiated);
                }
            } else if (doIt && byte == BINARY) {
                sendRaw(fd, bytes({IAC, behaviour_.refuseBinary ? WONT : WILL, BINARY}));
            } else if (will && (byte == BINARY || byte == SGA)) {
                sendRaw(fd, bytes({IAC, DO, byte}));
            } else if (doIt && byte == SGA) {
                sendRaw(fd, bytes({IAC, WILL, SGA}));
            } else if (will) {
                sendRaw(fd, bytes({IAC, DONT, byte}));
            } else if (doIt) {
                sendRaw(fd, bytes({IAC, WONT, byte}));
            }
            break;
        }
        case State::Sub:
            if (byte == IAC)
                state_ = State::SubIac;
            else
                sub_.append(char(byte));
            break;
        case State::SubIac:
            // Inside a sub-negotiation, IAC IAC is a literal 255 in the payload.
            if (byte == IAC) {
                sub_.append(char(byte));
                state_ = State::Sub;
                break;
            }
            state_ = State::Data;
            // Anything other than IAC SE, a payload shorter than option plus command, or a
            // non-COM-PORT option is dropped silently.
            if (byte != SE || sub_.size() < 2 || std::uint8_t(sub_[0]) != COMPORT) break;
            {
                QMutexLocker lock(&mutex_);
                // Recorded even when answers are off, without the option byte: the payload 44, 2,
                // 8 is stored as 2, 8.
                commands_.push_back(sub_.mid(1));
            }
            const auto code = std::uint8_t(sub_[1]);
            if (!behaviour_.answerNegotiation || !behaviour_.answerSettings) break;
            // The reply code is the client's code plus 100: the sub 44, 3, 2 is answered IAC SB 44
            // 103 2 IAC SE, or with the parityAnswer byte in place of 2. Other codes are recorded
            // but get no answer.
            if (code >= 1 && code <= 4) {
                QByteArray value = sub_.mid(2);
                if (code == 3 && behaviour_.parityAnswer)
                    value = QByteArray(1, char(*behaviour_.parityAnswer));
                QByteArray reply = bytes({IAC, SB, COMPORT, std::uint8_t(code + 100)});
                for (const char v : value) {
                    reply.append(v);
                    if (std::uint8_t(v) == IAC) reply.append(v);
                }
                reply += bytes({IAC, SE});
                sendRaw(fd, reply);
            }
            break;
        }
    }
}

} // namespace testing_support
