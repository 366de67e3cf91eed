#pragma once
// The STC89 boot loader download as a core::DownloadEngine: 0x7F 0x7F at 1200 baud until
// the chip sends its status frame, chip and crystal from that frame, the two baud-setting
// frames, the control information five times, erase, 128-byte blocks, the clock-mode
// option, the final frame and the end frame.
//
// The status frame also tells which boot loader answers. The newer one (version 7.x,
// command 0x50 and a two-byte checksum) gets a session of its own: even parity from then
// on, its rate frame answered at the handshake rate, a ping at the transfer rate, erase,
// 128-byte blocks, the option byte and the leaving frame (stc89_newer_session.cpp).
//
// The STC12, STC15, STC8 and STC8G/STC8H send a status frame of the same shape, told apart
// by the model's magic in it; their session (stc_modern_session.cpp) trims the internal RC
// oscillator of all but the STC12 to the frequency asked for before anything is erased.
//
// An answer counts once findChipFrame finds a whole chip frame in what has arrived since
// the command went out. Waiting is counted in ticks of a one-second timer that runs from
// the engine's creation until the first wait ends: a limit of k ticks is between k - 1 and k
// seconds. Pauses (the line settling, the reset pulse, a frame leaving the line before the
// rate changes behind it) are single-shot timers; nothing blocks the thread.

#include "download_engine.h"
#include "download_line.h"
#include "line_session.h"
#include "stc_trim.h"
#include "transport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

namespace stc89 {

// Lengths of the engine's waits; tests shorten them.
struct Stc89Timing {
    int tickMs = 1000;         // one tick of the time-out count
    int seekMs = 20;           // 0x7F 0x7F while looking for the chip
    int settleMs = 100;        // after opening, and after going back to 1200 baud
    int leaveMinMs = 100;      // least wait after a frame before the rate changes behind it
    int lineMarginMs = 30;     // on top of a frame's wire time: adapters hold a few bytes
    bool countWireTime = true; // false for a line without one, such as a scripted chip
};

enum class Stage {
    Idle,
    Settling,   // the line was just opened at the handshake rate
    Resetting,  // RTS raised for the reset pulse
    Connecting, // 0x7F 0x7F until the status frame
    Baud1,
    Baud2,
    Control,
    Erase,
    Upload,
    Option,
    Final,
    Ending, // the end frame (the leaving frame of the newer loader) leaves the line
    // The newer loader only:
    Rate, // its rate frame, answered at the handshake rate
    Ping, // the first frame at the transfer rate
    // The STC12, STC15 and STC8 only:
    Trim,   // a round of the RC oscillator's measurements
    Finish, // the frame that closes the writing of blocks
};

// Which boot loader the status frame came from.
enum class Loader {
    FirstGeneration, // 4.x and 6.x
    Newer,           // 7.x
    Modern,          // STC12, STC15, STC8
};

// What the session of an STC12, STC15 or STC8 learns and decides on the way.
struct ModernRun {
    stc::modern::Status status;
    const devices::StcModel* model = nullptr;
    double userHz = 0; // the frequency asked for
    QList<stc::modern::TrimPoint> roundPoints;
    int rounds = 0;
    stc::trim::Estimate userEstimate;
    stc::trim::Estimate programmingEstimate;
    stc::trim::Measured user;                    // the user trim chosen, with its count
    stc::trim::Measured programming;             // STC15: the programming trim chosen
    int divider = 1;                             // STC8, STC8G/STC8H: the clock divider
    const stc::trim::Profile* profile = nullptr; // STC8, STC8G/STC8H: how they are trimmed
    double reachedHz = 0;                        // the trimmed frequency; STC12: the crystal's
    QByteArray eeprom;
    QList<stc::modern::Block> blocks;
    QByteArray rateFrame;
    QByteArray rateSwitchFrame; // STC12: the switch that follows the rate test
};

class Stc89Engine final : public core::DownloadEngine {
    Q_OBJECT
public:
    explicit Stc89Engine(QObject* parent = nullptr);
    ~Stc89Engine() override;

    void start(const core::DownloadRequest& request, core::Transport& transport,
               core::DownloadReporter& reporter) override;
    void cancel() override;

    void setTiming(const Stc89Timing& timing);

    bool running() const { return running_; }
    // Where the run is, or where the last one ended.
    Stage stage() const { return stage_; }
    // The boot loader of the running (or last) download, once its status frame has come.
    Loader loader() const { return loader_; }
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
    // What a wait does once its answer has come.
    using Next = std::function<void()>;

    void afterPause(int ms, Next next);
    void beginConnect();
    void checkConnectLimit();
    void connected();
    void sendBaudFrame1();
    void sendBaudFrame2();
    void sendControl();
    void sendErase();
    void sendBlock();
    void sendOption();
    void sendFinal();
    void sendEnd();
    void programmed();
    // The newer loader's session (stc89_newer_session.cpp).
    void connectedNewer();
    bool chooseNewerTransferRate(double clockHertz);
    void sendRateFrame();
    void sendPing();
    void sendNewerErase();
    void sendNewerBlock();
    void sendNewerOption();
    void sendLeaveFrame();
    // The STC12, STC15 and STC8 session (stc_modern_session.cpp).
    bool isNewerStc89(const QByteArray& counted) const;
    bool refuseIfNotChosen(const QString& answeredName);
    void connectedModern();
    bool modernChecksBeforeTrim();
    // The chip identified again, now with the clock it will run at (modern_.reachedHz) and
    // the one asked for, if any.
    void reportClock(std::optional<double> requestedHz);
    void startTrimming();
    void sendTrimRound(const QList<stc::modern::TrimPoint>& points,
                       std::function<void(const QList<stc::trim::Measured>&)> then);
    void sendPulse();
    void stc15FirstRoundMeasured(const QList<stc::trim::Measured>& measured);
    void stc15FineRound();
    void stc8FirstRoundMeasured(const QList<stc::trim::Measured>& measured);
    void stc8FineRound();
    void trimmed();
    // The transfer rate (transferBaud_) and its divisor, from the divisor each rate would
    // take; nothing when it is refused, and the download has failed.
    std::optional<stc::modern::Divisor>
    chooseTransferRate(const std::function<stc::modern::Divisor(std::uint32_t)>& divisorAt);
    bool chooseModernTransferRate(double programmingHz);
    void sendModernRate();
    void sendModernPing();
    void sendModernErase();
    void sendModernBlock();
    void sendModernFinish();
    void sendModernOption();
    void sendModernLeave();
    // The STC12's handshake (stc12_session.cpp): the crystal from the status counts, the
    // rate test and the rate switch; erase, blocks and options go as above.
    bool stc12ChecksBeforeHandshake();
    void startStc12Handshake();
    void sendStc12RateTest();
    void sendStc12RateSwitch();

    // Waits for the answer to the command just sent. With `command`, an answer that begins
    // with any other byte ends the step with its time-out text.
    void await(int limitTicks, const QString& timeoutText, Next next,
               std::optional<std::uint8_t> command = std::nullopt);
    // Whether a whole frame found in what arrived may count as the answer looked for: the
    // newer loader's frames only with their two-byte checksum right.
    bool acceptable(const QByteArray& counted, bool connecting) const;
    void answered();
    void sendHexText(const QString& text);
    void sendAndLetItLeave(const QByteArray& frame, Next next);
    void pollLeaving();
    bool changeRate(std::uint32_t baud);
    void fail(const QString& text, core::DownloadResult result, const QString& message = {});
    void end(core::DownloadResult result, const QString& message);
    void logStage(const QString& text);
    QByteArray payload() const;

    core::Transport* transport_ = nullptr;
    core::DownloadReporter* reporter_ = nullptr;
    core::DownloadRequest request_;
    core::LineWatch lineWatch_;
    core::LineSession session_; // entry and exit sequences, trace, diagnosis
    Stc89Timing timing_;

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

    QByteArray image_;
    QStringList blocks_;
    int block_ = 0;
    int controlSent_ = 0;
    int connectLimit_ = 3;
    std::uint32_t transferBaud_ = 0;
    QString baudFrame1_;
    QString baudFrame2_;
    QString eraseFrame_;

    Loader loader_ = Loader::FirstGeneration;
    std::optional<std::uint8_t> expectedCommand_; // what the awaited answer begins with
    // The line would not take even parity (a pseudo-terminal drops it): from then on it
    // reports every setting as not fully taken, and only a closed line tells a failure.
    bool parityDropped_ = false;
    QList<QByteArray> newerBlocks_;
    QByteArray rateFrame_;
    std::uint8_t option_ = 0;
    // The STC12, STC15 and STC8: the rate the handshake runs at, and the session.
    std::uint32_t handshakeBaud_ = 1200;
    ModernRun modern_;
    QTimer pulseTimer_; // measuring pulses while a trim round waits for its answer

    QByteArray received_; // what the chip sent since the last whole answer
    // While connecting: how much had arrived at the last seek interval, and for how many
    // intervals a begun frame has not grown.
    static constexpr int kStalledSeeksBeforeDrop = 2;
    qsizetype sizeAtLastSeek_ = 0;
    int stalledSeeks_ = 0;
    QByteArray lastAnswer_; // the last whole answer, from its 0x68
    QString lastResponse_;
};

} // namespace stc89
