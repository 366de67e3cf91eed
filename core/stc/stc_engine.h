#pragma once
// The STC download as a core::DownloadEngine. What every STC boot loader shares lives here:
// the line opened at the handshake rate, the reset pulse, 0x7F 0x7F until the chip sends its
// status frame, the frame reader, the waits for answers, the rate changes and the end of a
// run. The status frame tells which loader answers, and its session (stc_session.h) takes
// over: the classic STC89 (stc89_classic_session.cpp), the STC89 7.x loader
// (stc89_v7_session.cpp), the STC12 (stc12_session.cpp) and the STC15/STC8 family
// (stc15_session.cpp).
//
// An answer counts once findChipFrame finds a whole chip frame in what has arrived since
// the command went out. Waiting is counted in ticks of a one-second timer that runs from
// the engine's creation until the first wait ends: a limit of k ticks is between k - 1 and k
// seconds. Pauses (the line settling, the reset pulse, a frame leaving the line before the
// rate changes behind it) are single-shot timers; nothing blocks the thread.

#include "download_engine.h"
#include "download_line.h"
#include "line_session.h"
#include "stc_session.h"
#include "transport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace stc {

// Lengths of the engine's waits; tests shorten them.
struct StcTiming {
    int tickMs = 1000;         // one tick of the time-out count
    int seekMs = 20;           // 0x7F 0x7F while looking for the chip
    int settleMs = 100;        // after opening, and after going back to the handshake rate
    int leaveMinMs = 100;      // least wait after a frame before the rate changes behind it
    int lineMarginMs = 30;     // on top of a frame's wire time: adapters hold a few bytes
    bool countWireTime = true; // false for a line without one, such as a scripted chip
};

// Where the engine is; once the status frame has come, the loader's session has its own
// steps.
enum class Stage {
    Idle,
    Settling,   // the line was just opened at the handshake rate
    Resetting,  // RTS raised for the reset pulse
    Connecting, // 0x7F 0x7F until the status frame
    InSession,  // the loader's session runs
};

class StcEngine final : public core::DownloadEngine {
    Q_OBJECT
public:
    explicit StcEngine(QObject* parent = nullptr);
    ~StcEngine() override;

    void start(const core::DownloadRequest& request, core::Transport& transport,
               core::DownloadReporter& reporter) override;
    void cancel() override;

    void setTiming(const StcTiming& timing);

    bool running() const { return running_; }
    // Where the run is, or where the last one ended.
    Stage stage() const { return stage_; }
    // The boot loader of the running (or last) download, once its status frame has come.
    Loader loader() const;
    bool seekTimerActive() const { return seekTimer_.isActive(); }
    // Whether the engine looks for an answer now: the status frame while connecting, or
    // the answer to the command just sent.
    bool listening() const {
        return running_ && (awaiting_ || (stage_ == Stage::Connecting && seekTimer_.isActive()));
    }
    bool tickTimerActive() const { return tickTimer_.isActive(); }
    // The most recent whole answer as hex text, counted from its 0x68.
    const QString& lastResponse() const { return lastResponse_; }

    // One tick of the seek timer: 0x7F 0x7F, and what came so far is no answer; while a
    // status frame is arriving, nothing is sent and what came of it is kept.
    void sendSeekBytes();
    // One tick of the time-out count.
    void countTick();
    // Looks at what has arrived (also run on bytesArrived).
    void takeArrived();
    // Stops every timer of the engine, the time-out count included.
    void stopTimers();

signals:
    // The chip or its crystal is not one the download knows; the window shows `text` in a
    // message box before the download ends.
    void chipRefused(const QString& text);

private:
    friend class LoaderSession;
    using Next = std::function<void()>;

    void afterPause(int ms, Next next);
    void beginConnect();
    bool chipOfToday() const;
    void checkConnectLimit();
    void connected();
    void programmed();
    bool refuseIfNotChosen(const QString& answeredName, const devices::StcModel* answeredModel);

    // Waits for the answer to the command just sent. With `command`, an answer that begins
    // with any other byte ends the step with its time-out text.
    void await(int limitTicks, const QString& timeoutText, Next next,
               std::optional<std::uint8_t> command = std::nullopt);
    void answered();
    QByteArray payload() const;
    void sendAndLetItLeave(const QByteArray& frame, Next next);
    void pollLeaving();
    bool changeRate(std::uint32_t baud);
    bool switchToEvenParity();
    void fail(const QString& text, core::DownloadResult result, const QString& message = {});
    void end(core::DownloadResult result, const QString& message);
    void logStage(const QString& text);

    core::Transport* transport_ = nullptr;
    core::DownloadReporter* reporter_ = nullptr;
    core::DownloadRequest request_;
    core::LineWatch lineWatch_;
    core::LineSession session_; // entry and exit sequences, trace, diagnosis
    StcTiming timing_;
    std::unique_ptr<LoaderSession> loaderSession_;
    // The session of the last run: it may still be on the stack that ended that run.
    std::unique_ptr<LoaderSession> retiredSession_;
    Loader loader_ = Loader::Stc89Classic;

    QTimer seekTimer_;      // 0x7F 0x7F while connecting
    QTimer tickTimer_;      // the time-out count
    core::PauseThen pause_; // settling, reset pulse
    QTimer leaveTimer_;     // a frame leaving the line
    Next afterLeaving_;
    Next afterAnswer_;
    QElapsedTimer leaving_;
    int leaveMs_ = 0;

    bool running_ = false;
    bool awaiting_ = false; // a command went out and its answer has not come
    Stage stage_ = Stage::Idle;
    int ticks_ = 0;
    int limitTicks_ = 0;
    QString timeoutText_;
    int connectLimit_ = 3;

    QByteArray image_;
    QByteArray eeprom_;
    // The rate the handshake runs at: the chips of today chosen by name go faster.
    std::uint32_t handshakeBaud_ = 1200;
    std::optional<std::uint8_t> expectedCommand_; // what the awaited answer begins with
    // The line would not take even parity (a pseudo-terminal drops it): from then on it
    // reports every setting as not fully taken, and only a closed line tells a failure.
    bool parityDropped_ = false;

    QByteArray received_; // what the chip sent since the last whole answer
    // While connecting: how much had arrived at the last seek interval, and for how many
    // intervals a begun frame has not grown.
    static constexpr int kStalledSeeksBeforeDrop = 2;
    qsizetype sizeAtLastSeek_ = 0;
    int stalledSeeks_ = 0;
    QByteArray lastAnswer_; // the last whole answer, from its 0x68
    QString lastResponse_;
};

} // namespace stc
