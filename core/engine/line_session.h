#pragma once
// What every engine does with the DTR/RTS lines and the raw traffic of one download, kept
// out of the engines' protocol code:
//   - the line the engine is given is watched, so the trace (when the request names a file)
//     records every frame, line change and rate, and the bytes of the search for the chip
//     are kept for a diagnosis when it never answers;
//   - as the port opens, the lines the entry sequence does not set are lowered, so opening
//     the port does not hold the board in reset;
//   - the entry sequence (the family's pulse or the user's) and the exit sequence run here,
//     adapted to swapped or inverted lines;
//   - a download that fails before the chip connected ends with one more line that says
//     what came back and what to try.

#include "connect_diagnosis.h"
#include "download_engine.h"
#include "line_sequence.h"
#include "line_trace.h"
#include "watched_transport.h"

#include <QByteArray>
#include <functional>

namespace core {

class LineSession final : private LineWatcher, private DownloadReporter {
public:
    LineSession();
    ~LineSession() override;
    LineSession(const LineSession&) = delete;
    LineSession& operator=(const LineSession&) = delete;

    // Starts a download's session on `transport`, for `family`; the engine then uses line()
    // and reporter() in their place. Nothing is opened yet.
    void begin(const DownloadRequest& request, devices::Family family, Transport& transport,
               DownloadReporter& reporter);
    Transport& line() { return watched_; }
    DownloadReporter& reporter() { return *this; }

    // The entry sequence this download runs: none without the reset; the request's own, or
    // `familyDefault`; adapted to the wiring.
    LineSequence entrySequence(const LineSequence& familyDefault) const;
    LineSequence exitSequence(const LineSequence& familyDefault) const;

    // Right after the port opened: lowers the lines the entry sequence will not set
    // (`lowerAll`: both, whatever it sets).
    void settleLines(const LineSequence& entry, bool lowerAll = false);
    // Runs the entry sequence for `familyDefault`, then `next` (at once when it is empty).
    void runEntry(const LineSequence& familyDefault, std::function<void()> next);
    // Runs the exit sequence for `familyDefault`, then `next`.
    void runExit(const LineSequence& familyDefault, std::function<void()> next);
    // Drops a sequence still running.
    void stop() { runner_.stop(); }

    // The chip has answered properly: what comes after is no longer part of the search.
    void connected() { connected_ = true; }
    bool isConnected() const { return connected_; }
    // What the search heard, for a download that never connected.
    ConnectDiagnosis diagnosis() const;

private:
    // ---- LineWatcher ----
    void opened(const QString& port, const platform::LineSettings& settings) override;
    void closed() override;
    void sent(const QByteArray& bytes) override;
    void received(const QByteArray& bytes) override;
    void modemLine(platform::ModemLine line, bool raised) override;
    void baudRate(std::uint32_t baud) override;
    void parity(platform::Parity parity) override;
    void purged(bool input, bool output) override;

    // ---- DownloadReporter: passes everything on, noting it in the trace ----
    void status(const QString& text) override;
    void logLine(const QString& line) override;
    void progress(int percent) override;
    void identified(const ChipIdentity& identity) override;
    void traceLine(const QString& line) override;
    void blockStatus(const QString& text) override;
    void diagnosis(const QString& text) override;
    void failedStep(const QString& step) override;
    void finished(DownloadResult result, const QString& message) override;

    DownloadRequest request_;
    devices::Family family_ = devices::Family::Stm32;
    DownloadReporter* outer_ = nullptr;
    WatchedTransport watched_;
    LineSequenceRunner runner_;
    LineTrace trace_;
    bool connected_ = false;
    QByteArray searchSent_;     // bytes sent before the chip connected
    QByteArray searchReceived_; // bytes received before the chip connected
};

} // namespace core
