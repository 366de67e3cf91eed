#pragma once
// The STM32F10x USART boot loader download: frames, answers and the state machine that
// STM32UP starts, the driver's arrival of bytes (and the 3 ms Timer5) feeds and OvertimeT
// (1 s) ends when nothing moves. It reads the chip's answers from the polled driver's
// RxAccum and writes through the driver; the main window reaches it through thin handlers
// and lends it its controls through Stm32Host.

#include <QMetaObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

class TNoxCommDriver;

namespace stm32 {

inline constexpr std::uint8_t kAck = 0x79;
inline constexpr std::uint8_t kSync = 0x7F;
inline constexpr std::uint8_t kCmdGet = 0x00;
inline constexpr std::uint8_t kCmdGetId = 0x02;
inline constexpr std::uint8_t kCmdReadMemory = 0x11;
inline constexpr std::uint8_t kCmdWriteMemory = 0x31;
inline constexpr std::uint8_t kCmdErase = 0x43;
inline constexpr std::uint32_t kFlashSizeAddress = 0x1FFFF7E0;
inline constexpr std::uint32_t kFlashStart = 0x08000000;
inline constexpr int kBufferSize = 264;           // Stm32Buffer
inline constexpr int kBlockSize = 256;            // largest Write Memory block
inline constexpr int kMaxPagesPerErase = 256;     // one count byte: 1 to 256 pages
inline constexpr int kPageEraseMaxMs = 40;        // longest page erase of the F10x flash
inline constexpr std::uint8_t kOvertimeTicks = 6; // ticks of OvertimeT allowed after progress

using Frame = std::vector<std::uint8_t>;

// Command code and its complement.
Frame commandFrame(std::uint8_t command);
// Four address bytes, most significant first, then their exclusive-or.
Frame addressFrame(std::uint32_t address);
// Read count − 1 and its complement.
Frame readLengthFrame(std::uint8_t count);
// Erase of `count` (1 to 256) pages from `firstPage`: count − 1, the page numbers, checksum.
Frame erasePagesFrame(std::uint32_t firstPage, std::uint32_t count);
// Erase of the whole flash.
Frame globalEraseFrame();
// Write data: N − 1, N bytes, checksum. A length that is not a multiple of 4 is padded with
// 0xFF (the erased value): the boot loader writes flash in whole words only.
Frame writeDataFrame(const std::uint8_t* data, std::size_t count);

// Flash page size of the part that answered Get ID (1 KB when the ID is unknown).
std::uint32_t pageSizeForProductId(std::uint16_t productId);
// Pages that cover `imageSize` bytes from the start of flash.
std::uint32_t pagesFor(std::size_t imageSize, std::uint32_t pageSize);

// Answer bytes that must be waiting before state `state` judges what has arrived, given the
// `count` bytes waiting now. Answers with a length byte (Get, Get ID) wait for all of it;
// an answer that does not begin with ACK is judged at once.
int answerLength(std::uint32_t state, const std::uint8_t* bytes, int count);

// What the procedure needs from the main window.
class Stm32Host {
public:
    virtual ~Stm32Host() = default;
    virtual bool openPort() = 0;  // ComPort_Open (shows its own message on failure)
    virtual void closePort() = 0; // ComPort_Close
    virtual bool autoReset() const = 0;
    virtual void setDownloadEnabled(bool on) = 0; // BitBtn1
    virtual void enablePortBoxes() = 0;           // ComboBox1, ComboBox2
    virtual void setStatus(const QString& text) = 0;
    virtual void setMemoText(const QString& text) = 0;
    virtual void appendLine(const QString& line) = 0;
    virtual void setProgress(int position) = 0;
    virtual void setTimer5(bool on) = 0;
    virtual void setOvertimeT(bool on) = 0;
    // Why the target file must not be downloaded, found before the port is opened (a
    // damaged HEX file); empty when the download may start.
    virtual QString targetFileRefusal() = 0;
    // RenewedlyLoadFile; on success image()/imageSize() tell the loaded bytes. On failure
    // `refusal` is set when the file was refused in a way that ends the download at once.
    virtual bool loadImage(QString& refusal) = 0;
    virtual const std::uint8_t* image() const = 0;
    virtual std::size_t imageSize() const = 0;
    virtual void downloadSucceeded() = 0; // automatic download: normal style, minimised
    virtual void blockFor(int ms) = 0;    // a wait that holds the user-interface thread
};

class Stm32Download {
public:
    Stm32Download(Stm32Host& host, TNoxCommDriver& driver);
    ~Stm32Download();
    Stm32Download(const Stm32Download&) = delete;
    Stm32Download& operator=(const Stm32Download&) = delete;

    void STM32UP();
    void Timer5Timer();
    void OvertimeTTimer();

    std::uint32_t Stm32State = 1;
    std::uint8_t Stm32Buffer[kBufferSize] = {};
    std::uint8_t OvertimeCount = 0;
    std::uint32_t WriteAddress = kFlashStart;
    std::int32_t ImageOffset = 0;
    std::int32_t BytesLeft = 0;

private:
    void handle(int count);
    void setTimer5(bool on); // the state machine judges answers only while Timer5 runs
    void send(const Frame& frame);
    void resetCounter();
    void finish();
    void stop(const QString& message);

    Stm32Host& host_;
    TNoxCommDriver& driver_;
    std::uint8_t overtimeLimit_ = kOvertimeTicks;
    std::uint32_t pageSize_ = 1024;
    std::uint32_t flashKb_ = 0;
    bool timer5On_ = false;
    QMetaObject::Connection onReceived_;
    bool graceRunning_ = false;
    std::uint32_t graceStart_ = 0;
};

} // namespace stm32
