/*
 * Plays a chip from a script for engine tests. Each write is recorded as an event and added to
 * pendingWrite_, and matchWritten compares it with the next exchange's expected write. On a match
 * it queues that exchange's answer, then the answers of any following exchanges that need no
 * write. A single-shot timer hands out the queued pieces one per timeout, so bytesArrived is
 * emitted from the event loop and never from inside write(). Written bytes that fit no exchange go
 * to unexpected_ and get no answer.
 */
#include "scripted_transport.h"

#include <utility>

namespace core {

ScriptedTransport::ScriptedTransport(QObject* parent) : Transport(parent) {
    // Single shot: deliverNext restarts the timer with the next piece's pause, so each piece waits
    // its own pause.
    deliveryTimer_.setSingleShot(true);
    connect(&deliveryTimer_, &QTimer::timeout, this, &ScriptedTransport::deliverNext);
}

ScriptedTransport::~ScriptedTransport() = default;

void ScriptedTransport::expect(const QByteArray& write, const QByteArray& answer, int pauseMs) {
    // An empty answer becomes no pieces at all, so the chip stays silent instead of delivering an
    // empty piece.
    expect(write, answer.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{answer}, pauseMs);
}

void ScriptedTransport::expect(const QByteArray& write, const QList<QByteArray>& pieces,
                               int pauseMs) {
    expect(Exchange{write, pieces, pauseMs});
}

void ScriptedTransport::expect(const Exchange& exchange) {
    script_.push_back(exchange);
    // Reached already: an answer that needs no write goes out at once on an open line.
    if (open_ && next_ + 1 == script_.size() && pendingWrite_.isEmpty()) reachUnprompted();
}

void ScriptedTransport::refuseOpen(const QString& reason) {
    refuseReason_ = reason;
}

void ScriptedTransport::inject(const QByteArray& bytes) {
    if (open_) enqueue({bytes}, 0);
}

void ScriptedTransport::vanish() {
    vanished_ = true;
    queue_.clear();
    deliveryTimer_.stop();
    // Deferred by a zero timer, and open_ is checked only when it runs, so a line closed before
    // then reports no failure.
    QTimer::singleShot(0, this, [this] {
        if (open_) emit lineFailed(QStringLiteral("the device has gone"));
    });
}

QList<QByteArray> ScriptedTransport::writes() const {
    QList<QByteArray> all;
    for (const Event& event : events_)
        if (event.kind == Event::Kind::Write) all << event.bytes;
    return all;
}

bool ScriptedTransport::scriptFinished() const {
    return next_ == script_.size() && queue_.empty();
}

bool ScriptedTransport::open(const QString&, const platform::LineSettings& settings,
                             QString* errorText) {
    if (!refuseReason_.isEmpty()) {
        // Taking the reason out clears it, so only one open fails.
        if (errorText) *errorText = std::exchange(refuseReason_, QString());
        return false;
    }
    Event& event = record(Event::Kind::Open);
    event.baud = settings.baud;
    event.parity = settings.parity;
    settings_ = settings;
    open_ = true;
    vanished_ = false;
    pendingWrite_.clear();
    queue_.clear();
    // A script that begins with exchanges needing no write has their answers queued as soon as the
    // line opens.
    reachUnprompted();
    return true;
}

void ScriptedTransport::close() {
    if (!open_) return;
    record(Event::Kind::Close);
    open_ = false;
    queue_.clear();
    deliveryTimer_.stop();
    received_.clear();
    pendingWrite_.clear();
}

std::int64_t ScriptedTransport::write(const QByteArray& bytes) {
    if (!open_ || vanished_) return -1;
    Event& event = record(Event::Kind::Write);
    event.bytes = bytes;
    // Writes accumulate: an expected write sent in several calls still matches as one.
    pendingWrite_ += bytes;
    matchWritten();
    return bytes.size();
}

ScriptedTransport::Event& ScriptedTransport::record(Event::Kind kind) {
    Event& event = events_.emplace_back();
    event.kind = kind;
    return event;
}

// Example: the next exchange expects 3 bytes. A 2-byte write that matches its start is kept and
// the loop returns; a 1-byte write then completes it and the answer is queued. Bytes written
// beyond an expected write stay in pendingWrite_ and are matched against the following exchange on
// the next pass.
void ScriptedTransport::matchWritten() {
    while (!pendingWrite_.isEmpty()) {
        if (next_ >= script_.size()) {
            unexpected_ << std::exchange(pendingWrite_, QByteArray());
            return;
        }
        const Exchange& exchange = script_[next_];
        const QByteArray& wanted = exchange.expectedWrite;
        if (pendingWrite_.size() < wanted.size()) {
            if (!wanted.startsWith(pendingWrite_))
                unexpected_ << std::exchange(pendingWrite_, QByteArray());
            return; // the rest of the expected write may follow
        }
        if (!pendingWrite_.startsWith(wanted)) {
            unexpected_ << std::exchange(pendingWrite_, QByteArray());
            return;
        }
        pendingWrite_.remove(0, wanted.size());
        ++next_;
        enqueue(exchange.answer, exchange.pauseMs);
        // Exchanges with an empty expected write, right behind the matched one, answer now without
        // waiting for another write.
        reachUnprompted();
    }
}

void ScriptedTransport::reachUnprompted() {
    while (next_ < script_.size() && script_[next_].expectedWrite.isEmpty()) {
        enqueue(script_[next_].answer, script_[next_].pauseMs);
        ++next_;
    }
}

void ScriptedTransport::enqueue(const QList<QByteArray>& pieces, int pauseMs) {
    for (const QByteArray& piece : pieces)
        queue_.push_back(Piece{piece, pauseMs});
    // The timer starts only when idle, so an earlier batch is never overtaken; the pause used is
    // the front piece's.
    if (!deliveryTimer_.isActive() && !queue_.empty()) deliveryTimer_.start(queue_.front().pauseMs);
}

void ScriptedTransport::deliverNext() {
    if (queue_.empty()) return;
    const Piece piece = queue_.front();
    queue_.pop_front();
    // A piece taken from the queue while the line is closed or vanished is dropped, not kept for
    // later.
    if (open_ && !vanished_) {
        received_ += piece.bytes;
        emit bytesArrived();
    }
    // The receiver may have closed the line or added to the script meanwhile.
    if (!queue_.empty() && !deliveryTimer_.isActive()) deliveryTimer_.start(queue_.front().pauseMs);
}

QByteArray ScriptedTransport::takeReceived() {
    return std::exchange(received_, QByteArray());
}

bool ScriptedTransport::setModemLine(platform::ModemLine line, bool raised) {
    Event& event = record(Event::Kind::ModemLine);
    event.line = line;
    event.raised = raised;
    // Each line change is recorded even on a closed line, but success is reported only while open.
    return open_;
}

bool ScriptedTransport::setBaudRate(std::uint32_t baud) {
    Event& event = record(Event::Kind::BaudRate);
    event.baud = baud;
    settings_.baud = baud;
    return open_;
}

bool ScriptedTransport::setParity(platform::Parity parity) {
    Event& event = record(Event::Kind::Parity);
    event.parity = parity;
    settings_.parity = parity;
    return open_;
}

bool ScriptedTransport::purge(bool input, bool output) {
    Event& event = record(Event::Kind::Purge);
    event.input = input;
    event.output = output;
    // Only bytes already delivered are discarded; pieces still in queue_ arrive afterwards.
    if (input) received_.clear();
    return open_;
}

} // namespace core
