#pragma once
// The STM32 USART boot loader download as a core::DownloadEngine: synchronise with 0x7F,
// read the boot loader version and its commands, the product ID and the flash size, erase
// the pages or sectors the image covers with the erase command the loader lists, write
// 256-byte blocks from 0x08000000 padded to the part's write unit and, when asked, read them
// back and compare. The part table (stm32_parts.h) tells each part's flash; an unknown ID
// whose loader takes Erase (0x43) is treated as an STM32F10x, as the download always did.
//
// A chip with read-out protection refuses Read Memory: the download says so, and lifts the
// protection (Readout Unprotect, which erases the whole chip) only when the request asks
// for it or the unprotect confirmation answers yes; then it synchronises again and goes on.
//
// Answers are judged the moment they are whole (bytesArrived). Nothing moving for too long
// ends the download: a one-second tick counts, and the seventh tick after the last accepted
// answer ("连机失败 ！") stops it; the answer to the sync byte must come before the first tick.
// Waits (the reset pulse, the pause before the line is let go) are single-shot timers.

#include "download_engine.h"
#include "download_line.h"
#include "line_session.h"
#include "stm32_frames.h"
#include "stm32_parts.h"
#include "transport.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace devices {
struct Stm32Clone;
}

namespace stm32 {

// What became of the image asked for once the chip has told its flash size, before the
// erase command goes out.
enum class ImageVerdict {
    Loaded,  // `image` holds the bytes to write
    Refused, // the file must not be written: the download ends now with `refusal`
    Held,    // the file was not loaded and the source has said why: the time-out ends it
    Dropped, // the source has ended the download itself and keeps the line as it is: the
             // engine goes idle without another word
};

// Where the image comes from at that moment. Without one, the engine loads the request's
// image or file before it opens the line and writes that.
class Stm32ImageSource {
public:
    virtual ~Stm32ImageSource() = default;
    virtual ImageVerdict load(std::vector<std::uint8_t>& image, QString& refusal) = 0;
};

class Stm32Engine final : public core::DownloadEngine {
    Q_OBJECT
public:
    explicit Stm32Engine(QObject* parent = nullptr);
    ~Stm32Engine() override;

    void start(const core::DownloadRequest& request, core::Transport& transport,
               core::DownloadReporter& reporter) override;
    void cancel() override;

    // Set before start(); null: the request's image or file.
    void setImageSource(Stm32ImageSource* source) { source_ = source; }
    // Asked when the chip turns out read-protected and the request did not ask to lift the
    // protection: true lifts it (the whole chip is erased). Empty: never lifted unasked.
    void setUnprotectConfirmation(std::function<bool()> confirm) {
        confirmUnprotect_ = std::move(confirm);
    }
    // Length of one tick of the quiet-line count (1000 ms; tests shorten it).
    void setQuietTickMs(int ms) { quietTicker_.setInterval(ms); }

    bool running() const { return running_; }
    Step step() const { return step_; }
    // Image bytes handed to the chip in this run, then, while they are read back, image bytes
    // compared; 0 once it has ended: the window's progress position (its bar counts bytes,
    // not percent).
    std::int32_t progressPosition() const { return imageOffset_; }

    // Looks at what has arrived (also run on bytesArrived).
    void judgeWaitingAnswer();
    // One tick of the quiet-line count (also run by the engine's own ticker).
    void countQuietTick();

private:
    void takeArrived();
    // Hands a whole answer to the handler of the step waiting for it (stm32_steps.cpp).
    void handle(const std::uint8_t* b, int count);
    // One handler per step: each judges the answer of its step and sends what comes next.
    using StepHandler = void (Stm32Engine::*)(const std::uint8_t* answer, int count);
    void syncAnswered(const std::uint8_t* b, int count);
    void getAnswered(const std::uint8_t* b, int count);
    void getIdAnswered(const std::uint8_t* b, int count);
    void sizeReadCommandAnswered(const std::uint8_t* b, int count);
    void sizeReadAddressAnswered(const std::uint8_t* b, int count);
    void sizeWordAnswered(const std::uint8_t* b, int count);
    void eraseCommandAnswered(const std::uint8_t* b, int count);
    // The page list was erased, or a block (not the last) written.
    void eraseOrBlockAnswered(const std::uint8_t* b, int count);
    void writeCommandAnswered(const std::uint8_t* b, int count);
    void writeAddressAnswered(const std::uint8_t* b, int count);
    void lastBlockAnswered(const std::uint8_t* b, int count);
    // Read Memory of a block to read back or read out: the command, its address, the bytes.
    void readCommandAnswered(const std::uint8_t* b, int count);
    void readAddressAnswered(const std::uint8_t* b, int count);
    void readDataAnswered(const std::uint8_t* b, int count);
    void unprotectCommandAnswered(const std::uint8_t* b, int count);
    void unprotectDone(const std::uint8_t* b, int count);
    void goCommandAnswered(const std::uint8_t* b, int count);
    void goAddressAnswered(const std::uint8_t* b, int count);
    // The loader refused the read that tells a clone apart, or the read of the size word.
    void sizeReadRefused();
    void afterPause(int ms, std::function<void()> next);
    void beginSync();
    // Takes the image (from the source, or the one read at start) and checks that the part
    // can hold it; false when the download has ended or waits for its time-out.
    bool loadAndCheckImage();
    // Takes the image from the source, or the one read at start; false when the source
    // refused or dropped it (the download has ended or waits for its time-out).
    bool takeImage();
    // Lays the request's patch (a serial number) into the image; false: stopped.
    bool layPatch();
    // Whether the part can hold the image where it goes; ends the download when not.
    bool imageFits();
    void erasePages();
    void writeBlockData();
    void beginVerify();
    void eraseWholeFlash();
    void beginReadOut();
    void readOutBlock(const std::uint8_t* b, int count);
    void refuseWrite(std::uint32_t address);
    // The chip refused the erase frame last sent, or the read under way: the download ends.
    void refuseErase();
    void refuseRead();
    // The clone-telling read was answered (the chip is that clone) or refused (the ST part);
    // the size word is read next.
    void probed(bool answered);
    // The 32-bit word at the size-word address (none: refused): tells a clone that keeps its
    // SRAM size there, then the flash size.
    void sizeWordRead(std::optional<std::uint32_t> raw);
    // Tells the reporter which chip answered, once (a clone only once it is told apart).
    void announceIdentity();
    // Why the chip is not the device the request names; empty when it is or none is named.
    QString deviceMismatch() const;
    // The flash-size word as read (none: the loader refused to read it); goes on with the
    // operation asked for.
    void takeFlashSize(std::optional<std::uint32_t> kb);
    // The chip is known: read it out, erase it, or load the image and erase for it.
    void afterIdentity();
    // The optional read of the unique device ID has ended (`uid` empty: refused).
    void uidRead(const QString& uid);
    void uidCommandAnswered(const std::uint8_t* b, int count);
    void uidAddressAnswered(const std::uint8_t* b, int count);
    void uidDataAnswered(const std::uint8_t* b, int count);
    // The loader refused the first Read Memory: the chip is read-protected.
    void readProtected();
    void beginUnprotect();
    // Sends the next Extended Erase frame of the pages or sectors still to erase.
    void sendNextEraseFrame();
    // Quiet-line ticks an erase taking at most `ms` may add.
    int ticksFor(std::uint64_t ms) const;
    // Longest erase time of pages or sectors [first, first + count).
    std::uint64_t eraseMaxMs(std::uint32_t first, std::uint32_t count) const;
    // Whether the part's row is known (the fallback for unknown IDs is not).
    bool knownPart() const { return part_ && part_ != &devices::stm32FallbackPart(); }
    // Whether the page or sector numbers of bytes [offset, offset + size) from the flash base
    // are the same on every chip of the part's row.
    bool pagesKnownFor(std::uint32_t offset, std::size_t size) const;
    // Where the image begins in flash: the request's start address, or the flash start.
    std::uint32_t imageStart() const;
    // The step under way, as a failure names it: the address of the block being written or
    // read, where there is one ("写入 0x08000300"); otherwise what the chip was asked.
    QString failedStepText() const;
    void verifyBlock(const std::uint8_t* b, int count);
    void send(const Frame& frame);
    void resetQuietCount();
    void setListening(bool on);
    void finish(const QString& text = QStringLiteral("上载完成！"));
    // The program is started by the Go command at the flash base, then the exit sequence.
    void sendGo();
    void release(const QString& text);
    void stop(const QString& text, core::DownloadResult result, const QString& message = {});
    void end(core::DownloadResult result, const QString& message);
    void progressTo(std::int64_t done, std::int64_t total);

    core::Transport* transport_ = nullptr;
    core::DownloadReporter* reporter_ = nullptr;
    Stm32ImageSource* source_ = nullptr;
    std::function<bool()> confirmUnprotect_;
    core::DownloadRequest request_;
    core::LineWatch lineWatch_;
    core::LineSession session_; // entry and exit sequences, trace, diagnosis

    QTimer quietTicker_;    // one tick a second while the download runs
    QTimer syncGrace_;      // a lone odd byte after the sync waits this long for the ACK
    QTimer syncRepeat_;     // the sync byte again while nothing answers it
    core::PauseThen pause_; // reset pulse, pause before closing

    bool running_ = false;
    bool listening_ = false; // answers are judged only while the download waits for one
    bool graceOver_ = false;
    bool finishing_ = false; // the chip has taken everything; the line is being let go
    QString finishText_;     // what finish() was told, for the end after Go
    Step step_ = Step::Sync;
    QByteArray arrived_; // answer bytes taken from the line and not yet judged
    int quietCount_ = 0;
    int quietLimit_ = kQuietTicks;
    const devices::Stm32Part* part_ = nullptr; // the row of the chip that answered Get ID
    std::uint16_t productId_ = 0;
    std::uint8_t eraseCommand_ = 0;         // the erase command the loader listed (0: none)
    bool canUnprotect_ = false;             // the loader listed Readout Unprotect
    bool unprotected_ = false;              // this run has lifted the read-out protection
    QString protectionText_;                // why the chip refused, for the time-out's message
    std::uint32_t flashKb_ = 0;             // the flash-size word as read
    std::uint32_t flashBytes_ = 0;          // the flash the download may use (0: not known)
    std::vector<std::uint16_t> eraseQueue_; // pages or sectors still to erase
    devices::Stm32UnitRange erasing_;       // those of the erase frame last sent (none: all)
    const devices::Stm32Clone* probing_ = nullptr;   // the clone the read under way looks for
    const devices::Stm32Clone* sramClone_ = nullptr; // a clone the size word tells apart
    std::uint32_t pagedLimit_ = UINT32_MAX;          // page numbers shared by the chips it may be
    bool identityAnnounced_ = false;
    std::uint32_t uidAddress_ = 0;
    QString chipUid_; // with DownloadRequest::readChipUid: hex, as the chip's memory holds it

    std::vector<std::uint8_t> image_;
    std::uint32_t writeAddress_ = kFlashStart;
    std::int32_t imageOffset_ = 0;
    std::int32_t bytesLeft_ = 0;
    std::uint32_t blockAddress_ = kFlashStart; // where the block last sent goes
    QString bootLoaderVersion_;
    std::uint32_t readBase_ = kFlashStart; // first address read back or read out
    std::uint32_t readTotal_ = 0;          // bytes to read from readBase_
    QByteArray readOut_;                   // bytes read out, for DownloadOperation::Read
    std::uint32_t verifyOffset_ = 0;       // next byte of the range to read back
    int verifyCount_ = 0;                  // bytes asked for by the read under way
};

} // namespace stm32
