#pragma once
// A transport that plays a chip from a script, for fast engine tests without a line.
//
// The script is a list of exchanges: the bytes the engine is expected to write next and
// the chip's answer to them. When the written bytes complete the next expected write, the
// answer is delivered through the event loop (never from inside write()), in the pieces
// given, one piece per turn of the loop or after a pause. A write that does not match the
// script is recorded as unexpected and gets no answer, as a real chip would stay silent.
// Everything the engine does to the line is recorded for the test to check.

#include "transport.h"

#include <QList>
#include <QTimer>
#include <deque>
#include <vector>

namespace core {

class ScriptedTransport final : public Transport {
    Q_OBJECT
public:
    struct Exchange {
        QByteArray expectedWrite; // may be empty: the answer follows the previous one
        QList<QByteArray> answer; // pieces, delivered in order; none: the chip stays silent
        int pauseMs = 0;          // before each piece
    };

    // What the engine did to the line, in order.
    struct Event {
        enum class Kind { Open, Close, Write, ModemLine, BaudRate, Parity, Purge };
        Kind kind = Kind::Write;
        QByteArray bytes;           // Write
        platform::ModemLine line{}; // ModemLine
        bool raised = false;        // ModemLine
        std::uint32_t baud = 0;     // Open, BaudRate
        platform::Parity parity{};  // Open, Parity
        bool input = false;         // Purge
        bool output = false;        // Purge
    };

    explicit ScriptedTransport(QObject* parent = nullptr);
    ~ScriptedTransport() override;

    // ---- The script ----
    void expect(const QByteArray& write, const QByteArray& answer, int pauseMs = 0);
    void expect(const QByteArray& write, const QList<QByteArray>& pieces, int pauseMs = 0);
    void expect(const Exchange& exchange);
    // The next open fails with `reason`.
    void refuseOpen(const QString& reason);
    // Bytes the chip sends without being asked, delivered through the event loop. Lost when
    // the line is not open, as on a real cable.
    void inject(const QByteArray& bytes);
    // The device vanishes: lineFailed() is emitted through the event loop, and from then on
    // writes fail and nothing more arrives.
    void vanish();
    // What queuedOutput() reports.
    void setQueuedOutput(int count) { queuedOutput_ = count; }

    // ---- What happened ----
    const std::vector<Event>& events() const { return events_; }
    // Every write, in order.
    QList<QByteArray> writes() const;
    // Writes (or the part of the written bytes) the script did not expect.
    const QList<QByteArray>& unexpectedWrites() const { return unexpected_; }
    // Exchanges not yet reached.
    qsizetype remainingExchanges() const { return qsizetype(script_.size() - next_); }
    // Whether every exchange was reached and every answer delivered.
    bool scriptFinished() const;

    // ---- Transport ----
    bool open(const QString& port, const platform::LineSettings& settings,
              QString* errorText = nullptr) override;
    void close() override;
    bool isOpen() const override { return open_; }
    platform::LineSettings settings() const override { return settings_; }
    std::int64_t write(const QByteArray& bytes) override;
    QByteArray takeReceived() override;
    qsizetype receivedCount() const override { return received_.size(); }
    bool setModemLine(platform::ModemLine line, bool raised) override;
    bool setBaudRate(std::uint32_t baud) override;
    bool setParity(platform::Parity parity) override;
    int queuedOutput() const override { return open_ ? queuedOutput_ : -1; }
    bool purge(bool input, bool output) override;

private:
    struct Piece {
        QByteArray bytes;
        int pauseMs = 0;
    };
    Event& record(Event::Kind kind);
    void matchWritten();
    void reachUnprompted();
    void enqueue(const QList<QByteArray>& pieces, int pauseMs);
    void deliverNext();

    std::vector<Exchange> script_;
    std::size_t next_ = 0;
    QByteArray pendingWrite_; // written bytes that so far match the beginning of the next one
    QList<QByteArray> unexpected_;
    std::vector<Event> events_;
    std::deque<Piece> queue_; // answer pieces not yet delivered, in order
    QTimer deliveryTimer_;
    QByteArray received_;
    platform::LineSettings settings_;
    QString refuseReason_;
    bool open_ = false;
    bool vanished_ = false;
    int queuedOutput_ = 0;
};

} // namespace core
