#pragma once
// The LPC2000 ISP download as a core::DownloadEngine: autobaud with "?", the crystal
// frequency, unlock, echo off, part ID, boot code version, prepare and erase, then the plan
// of write-to-RAM data groups and copy-to-flash commands and, when asked, a read-back of
// the written range with "R".
//
// The part ID picks the row of the part table (lpc_parts.h): the LPC2000 parts of the
// classic table take the 4 KB-block sector maps as always; a part with a layout of its own
// (LPC17xx, LPC13xx, LPC11xx, LPC8xx, LPC2148) has only the sectors the image covers
// prepared and erased and the image written in its copy sizes (lpc_part_plan.h). A chip
// other than the part chosen stops the download before anything is erased.
//
// Answers are judged as whole texts the moment they end with CR LF (bytesArrived). Each
// accepted answer gives the next command a fresh reply time-out; a resend after a wrong
// answer does not. Data lines are paced by a timer (the wait factor times 3 ms after each
// line), never by sleeping.

#include "download_engine.h"
#include "download_line.h"
#include "line_session.h"
#include "lpc_plan.h"
#include "sector_map.h"
#include "transport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

namespace lpc2000 {

// The download's stages, in the order the chip is taken through them.
enum class Stage : std::int32_t {
    Idle = 0,
    Sync = 1,        // "?" until "Synchronized"
    SyncEcho = 2,    // "Synchronized" echoed, "OK"
    Crystal = 3,     // the crystal frequency
    Unlock = 4,      // "U 23130"
    EchoOff = 5,     // "A 0"
    PartId = 6,      // "J"
    BootVersion = 7, // "K"
    Prepare = 8,     // "P 0 last"
    Erase = 9,       // "E 0 last"
    Write = 10,      // the plan
    Verify = 11,     // "R" of the written range
    Go = 12,         // "G 0 A": the program started through the boot loader
    ChipUid = 13,    // "N": the device serial number, where asked for and offered
};

// When the firmware file is read.
enum class FileLoading {
    // At start(), before the line opens: a file that cannot be written never touches the
    // chip (the command line's way).
    BeforeOpening,
    // Once the chip has told its part ID (the window's way). A damaged file is still refused
    // before the line opens; a missing one ends the download with the line left open, and
    // one too large for any part is reported and left to the reply time-out.
    AtPartId,
};

// The wait factor a text stands for: a whole number, else the default (a text that is no
// number would otherwise leave the download without a time-out).
int waitFactorFromText(const QString& text);
// Milliseconds to wait after each data line.
int lineWaitMs(int waitFactor);
// The wait factor a part gets when none is asked for: the ARM7 loaders need a pause after
// each data line; the Cortex-M loaders (vector checksum in word 7) take the lines as fast
// as the wire brings them.
int defaultWaitFactor(const devices::LpcPart& part);

class Lpc2000Engine final : public core::DownloadEngine {
    Q_OBJECT
public:
    static constexpr int kMaxResends = 20;
    static constexpr int kMaxSyncAttempts = 250;
    static constexpr int kDefaultWaitFactor = 5;
    static constexpr std::uint32_t kMaxBaud = 57600;
    static constexpr int kReplyTimeoutMs = 8000;

    // The fastest line rate for the device chosen: its part's, else kMaxBaud.
    static std::uint32_t maxBaudFor(const devices::Device* device);

    explicit Lpc2000Engine(QObject* parent = nullptr);
    ~Lpc2000Engine() override;

    void start(const core::DownloadRequest& request, core::Transport& transport,
               core::DownloadReporter& reporter) override;
    void cancel() override;

    void setFileLoading(FileLoading loading) { fileLoading_ = loading; }
    // Time the chip has for each answer (8000 ms; tests and fuzzing shorten it).
    void setReplyTimeoutMs(int ms) { replyTimer_.setInterval(ms); }
    // Time between the "?" of the search (300 ms).
    void setSyncRepeatMs(int ms) { syncRepeater_.setInterval(ms); }

    bool running() const { return running_; }
    Stage stage() const { return stage_; }

    // The chip did not answer in time: the download ends (the reply timer's handler; a
    // host that plays the chip's silence may run it itself).
    void replyTimedOut();

private:
    // The handlers of the engine's own timers and of bytes arriving.
    void judgeReply();      // looks at what has arrived
    void animateStatus();   // the moving dots of the write phase
    void repeatSync();      // "?" again while searching
    void advanceProgress(); // the progress of the write phase
    void afterPause(int ms, std::function<void()> next);
    void beginSync();
    void armReplyTimer();
    void discardReceived();
    void write(const QByteArray& bytes);
    void show(const QString& text, bool logged);
    void advance(const QString& text, bool logged, Stage next, const QByteArray& command);
    void syncRetry();
    void handshake(const QByteArray& reply);
    bool takePart(const QByteArray& partId);
    bool takeImage();
    void enterWritePhase();
    void sendEntry(std::size_t position);
    void sendNextGroupLine();
    void entrySent();
    void judgeWritePhase(const QByteArray& reply);
    void entryAccepted();
    void beginVerify();
    void beginReadOut();
    // The chip has told its part and boot loader version (and, when asked, its serial
    // number): report it, then read out or prepare the sectors.
    void afterIdentification(const QString& chipUid);
    bool readingOut() const { return request_.operation == core::DownloadOperation::Read; }
    void requestReadBack();
    void judgeReadBack();
    bool rawRead() const;
    void judgeRawReadBack();
    bool takeReadLine(const QByteArray& line);
    void acceptReadGroup(bool answer = true);
    void finishProgrammed(const QString& done = QStringLiteral("写入完成"));
    void judgeGo(const QByteArray& reply);
    void release(const QString& done);
    void stopTimers();
    void stop(const QString& text, core::DownloadResult result, const QString& message = {});
    void leaveLineOpen(const QString& text);
    void end(core::DownloadResult result, const QString& message);

    core::Transport* transport_ = nullptr;
    core::DownloadReporter* reporter_ = nullptr;
    core::DownloadRequest request_;
    FileLoading fileLoading_ = FileLoading::BeforeOpening;
    core::LineWatch lineWatch_;
    core::LineSession session_; // entry and exit sequences, trace, diagnosis
    QString doneText_;          // the end text, kept while Go is answered

    QTimer replyTimer_;        // the chip's time for an answer
    QTimer animator_;          // status dots, every 200 ms in the write phase
    QTimer syncRepeater_;      // "?" every 300 ms while searching
    QTimer progressTicker_;    // the progress bar, every 300 ms
    QTimer linePacer_;         // the wait after each data line
    QElapsedTimer groupClock_; // since the group's first line went out
    qint64 nextLineDueMs_ = 0; // when the next line of the group is due, on groupClock_
    core::PauseThen pause_{Qt::PreciseTimer}; // the reset pulse

    bool running_ = false;
    Stage stage_ = Stage::Idle;
    QByteArray arrived_; // bytes taken from the line and not yet judged
    std::int32_t syncAttempts_ = 0;
    bool spinner_ = true;
    std::uint8_t animation_ = 0;
    bool writingRam_ = false; // false while RAM is copied to flash: the animation's text

    QByteArray lastSector_;
    LpcSectorMap sectorMap_{};
    const LpcPartInfo* part_ = nullptr;
    QString partId_;                      // as the chip told it
    QString partName_;                    // the device table's name for it, when it has one
    QString bootVersion_;                 // as "K" told it
    std::vector<std::uint8_t> preloaded_; // the image read at start()
    std::vector<std::uint8_t> image_;     // as written: padded, vector checksum set
    LpcPlan plan_;
    std::size_t planPosition_ = 0;
    std::int32_t resends_ = 0;
    bool sendingGroup_ = false; // data lines are still going out: answers wait
    std::size_t groupLine_ = 0;

    // Read-back
    std::size_t verifyOffset_ = 0;        // start of the read under way
    std::size_t readCount_ = 0;           // bytes asked for by it
    std::size_t readTotal_ = 0;           // bytes to read in all, from address 0
    std::size_t readOutLength_ = 0;       // bytes the read-out file gets
    QByteArray readOut_;                  // bytes read out, for DownloadOperation::Read
    std::vector<std::uint8_t> readBytes_; // of the read under way, groups accepted so far
    std::vector<std::uint8_t> readGroup_; // of the group under way
    std::uint32_t readGroupSum_ = 0;
    int readGroupLines_ = 0;
    bool readGroupDamaged_ = false; // a line of the group was no data line
    bool awaitingReadCode_ = false;
};

} // namespace lpc2000
