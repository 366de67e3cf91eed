#include "stm32_protocol.h"

#include "clock.h"
#include "nox_comm_driver.h"

#include <algorithm>
#include <cstring>

namespace stm32 {

namespace {

// Answer bytes each state waits for at least (index = state).
constexpr std::uint8_t Stm32ExpectedLength[12] = {1, 1, 5, 5, 1, 1, 5, 1, 1, 1, 1, 1};

// A lone byte other than ACK in answer to the sync byte may be a reset glitch read as 0x00
// with the ACK right behind it in the next poll: give the rest this long to arrive.
constexpr std::uint32_t kSyncGraceMs = 30;

struct PageSizeRow {
    std::uint16_t productId;
    std::uint32_t pageSize;
};

// Flash page size by device ID (STM32F10x reference manual): low-, medium-density and
// value-line parts have 1 KB pages; high-density, XL-density, connectivity-line and
// high-density value-line parts have 2 KB pages.
constexpr PageSizeRow kPageSizes[] = {
    {0x412, 1024}, {0x410, 1024}, {0x420, 1024}, {0x414, 2048},
    {0x430, 2048}, {0x418, 2048}, {0x428, 2048},
};

QString hex2(std::uint8_t b) {
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

Frame commandFrame(std::uint8_t command) {
    return {command, std::uint8_t(~command)};
}

Frame addressFrame(std::uint32_t address) {
    Frame f{std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
            std::uint8_t(address)};
    f.push_back(std::uint8_t(f[0] ^ f[1] ^ f[2] ^ f[3]));
    return f;
}

Frame readLengthFrame(std::uint8_t count) {
    const auto n = std::uint8_t(count - 1);
    return {n, std::uint8_t(~n)};
}

Frame erasePagesFrame(std::uint32_t firstPage, std::uint32_t count) {
    Frame f{std::uint8_t(count - 1)};
    for (std::uint32_t p = firstPage; p < firstPage + count; ++p)
        f.push_back(std::uint8_t(p));
    std::uint8_t x = 0;
    for (auto b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

Frame globalEraseFrame() {
    return {0xFF, 0x00};
}

Frame writeDataFrame(const std::uint8_t* data, std::size_t count) {
    const std::size_t padded = (count + 3) / 4 * 4;
    Frame f;
    f.reserve(padded + 2);
    f.push_back(std::uint8_t(padded - 1));
    f.insert(f.end(), data, data + count);
    f.resize(1 + padded, 0xFF);
    std::uint8_t x = 0;
    for (auto b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

std::uint32_t pageSizeForProductId(std::uint16_t productId) {
    for (const auto& row : kPageSizes)
        if (row.productId == productId) return row.pageSize;
    return 1024;
}

std::uint32_t pagesFor(std::size_t imageSize, std::uint32_t pageSize) {
    return std::uint32_t((imageSize + pageSize - 1) / pageSize);
}

int answerLength(std::uint32_t state, const std::uint8_t* bytes, int count) {
    if (state < 1 || state > 11) return 1;
    if (count >= 1 && bytes[0] != kAck)
        return 1; // not an answer this state can accept: judged (and dropped) at once
    if (state == 2 || state == 3) {
        // ACK, N, N + 1 bytes, ACK.
        if (count < 2) return Stm32ExpectedLength[state];
        return std::max<int>(Stm32ExpectedLength[state], bytes[1] + 4);
    }
    return Stm32ExpectedLength[state];
}

Stm32Download::Stm32Download(Stm32Host& host, TNoxCommDriver& driver)
    : host_(host), driver_(driver) {
    // An answer is judged the moment its last byte is in; Timer5 only catches what waits
    // on something else (the grace for a lone byte after the sync).
    onReceived_ = QObject::connect(&driver_, &TNoxCommDriver::received, &driver_, [this] {
        if (timer5On_) Timer5Timer();
    });
}

Stm32Download::~Stm32Download() {
    QObject::disconnect(onReceived_);
}

void Stm32Download::setTimer5(bool on) {
    timer5On_ = on;
    host_.setTimer5(on);
}

void Stm32Download::send(const Frame& frame) {
    driver_.WriteBytes(frame.data(), std::int32_t(frame.size()));
}

void Stm32Download::resetCounter() {
    OvertimeCount = 0;
    overtimeLimit_ = kOvertimeTicks;
}

void Stm32Download::STM32UP() {
    // A damaged file is refused before the port opens, so the chip is never touched.
    const QString refusal = host_.targetFileRefusal();
    if (!refusal.isEmpty()) {
        host_.setProgress(0);
        host_.setStatus(refusal);
        host_.appendLine(refusal);
        host_.setDownloadEnabled(true);
        return;
    }
    if (!host_.openPort()) return;
    host_.setDownloadEnabled(false);
    if (host_.autoReset()) {
        driver_.SetDTRLine(true);
        driver_.SetRTSLine(true);
        host_.blockFor(500);
        driver_.SetDTRLine(false);
        host_.blockFor(500);
    }
    Stm32State = 1;
    pageSize_ = 1024;
    flashKb_ = 0;
    graceRunning_ = false;
    overtimeLimit_ = kOvertimeTicks;
    send({kSync});
    driver_.RxAccumCount = 0;
    const QString searching = QStringLiteral("正在查找设备。。。");
    host_.setStatus(searching);
    host_.setMemoText(searching);
    OvertimeCount = kOvertimeTicks;
    host_.setOvertimeT(true);
    setTimer5(true);
}

void Stm32Download::Timer5Timer() {
    const int count = driver_.RxAccumCount;
    if (count <= 0) return;
    if (count < answerLength(Stm32State, driver_.RxAccum, count)) return;
    if (Stm32State == 1 && count == 1 && driver_.RxAccum[0] != kAck) {
        const std::uint32_t now = platform::tickCountMs();
        if (!graceRunning_) {
            graceRunning_ = true;
            graceStart_ = now;
        }
        if (now - graceStart_ < kSyncGraceMs) return;
    }
    graceRunning_ = false;
    // Only as many bytes as the buffer holds are taken; the rest of a burst is dropped.
    const int taken = std::min(count, kBufferSize);
    std::memcpy(Stm32Buffer, driver_.RxAccum, std::size_t(taken));
    std::fill(Stm32Buffer + taken, Stm32Buffer + kBufferSize, std::uint8_t(0));
    driver_.RxAccumCount = 0;
    handle(taken);
}

void Stm32Download::handle(int count) {
    const std::uint8_t* b = Stm32Buffer;
    const bool ack = b[0] == kAck;
    switch (Stm32State) {
    case 1:
        if (ack || b[0] == 0x00 || (count > 1 && b[1] == kAck)) {
            resetCounter();
            host_.setStatus(QStringLiteral("已成功连接"));
            host_.appendLine(QStringLiteral("已成功连接"));
            send(commandFrame(kCmdGet));
            Stm32State = 2;
        } else {
            host_.setStatus(QStringLiteral("无法和设备通讯，请重新复位"));
        }
        return;
    case 2:
        if (ack && count >= 15 && b[1] == 0x0B && b[3] == 0x00 && b[14] == kAck) {
            resetCounter();
            const QString text =
                QStringLiteral("Bootloader 版本 %1.%2").arg(b[2] >> 4).arg(b[2] & 0x0F);
            host_.setStatus(text);
            host_.appendLine(text);
            send(commandFrame(kCmdGetId));
            Stm32State = 3;
        }
        return;
    case 3:
        if (ack && count >= 5 && b[1] == 0x01 && b[4] == kAck) {
            resetCounter();
            const QString id = hex2(b[2]) + hex2(b[3]);
            host_.appendLine(QStringLiteral("Product ID: ") + id);
            host_.appendLine(id == QLatin1String("0414") ? QStringLiteral("STM32F10xxExx 家族")
                                                         : QStringLiteral("未知的设备"));
            pageSize_ = pageSizeForProductId(std::uint16_t(b[2] << 8 | b[3]));
            send(commandFrame(kCmdReadMemory));
            Stm32State = 4;
        }
        return;
    case 4:
        if (ack) {
            resetCounter();
            send(addressFrame(kFlashSizeAddress));
            Stm32State = 5;
        }
        return;
    case 5:
        if (ack) {
            resetCounter();
            send(readLengthFrame(4));
            Stm32State = 6;
        }
        return;
    case 6:
        if (ack && count >= 5) {
            resetCounter();
            flashKb_ = std::uint32_t(b[2]) * 256 + b[1];
            host_.appendLine(QStringLiteral("存储容量 Flash:%1 KB").arg(flashKb_));
            send(commandFrame(kCmdErase));
            Stm32State = 7;
        }
        return;
    case 7:
        if (!ack) return;
        resetCounter();
        setTimer5(false);
        host_.appendLine(QStringLiteral("加载文件。。。"));
        // The erase command is acknowledged, but no page list has been sent: a file refused
        // now ends the download before anything is erased.
        if (QString refusal; !host_.loadImage(refusal)) {
            if (!refusal.isEmpty()) stop(refusal);
            return;
        }
        {
            const std::size_t size = host_.imageSize();
            // A flash-size word of 0 or 0xFFFF tells nothing; only a real size is checked.
            if (flashKb_ > 0 && flashKb_ < 0xFFFF && size > std::size_t(flashKb_) * 1024) {
                stop(QStringLiteral("文件太大，超出芯片 Flash 容量 (%1 KB)").arg(flashKb_));
                return;
            }
            WriteAddress = kFlashStart;
            ImageOffset = 0;
            BytesLeft = std::int32_t(size);
            const std::uint32_t pages = pagesFor(size, pageSize_);
            const std::uint32_t lastPage = pages - 1;
            // Page numbers are single bytes: an image reaching past page 255 needs the
            // whole flash erased, which one frame (0xFF 0x00) asks for.
            send(pages <= kMaxPagesPerErase ? erasePagesFrame(0, pages) : globalEraseFrame());
            // The answer comes once the pages are erased: allow for the longest erase of each.
            overtimeLimit_ = std::uint8_t(kOvertimeTicks +
                                          (pages * std::uint32_t(kPageEraseMaxMs) + 999) / 1000);
            host_.setStatus(QStringLiteral("正在擦除。。。"));
            host_.appendLine(QStringLiteral("擦除页 0 .. %1").arg(lastPage));
            host_.appendLine(QStringLiteral("开始写入。。。"));
            setTimer5(true);
            Stm32State = 8;
        }
        return;
    case 8:
        if (!ack) return;
        resetCounter();
        send(commandFrame(kCmdWriteMemory));
        Stm32State = 9;
        return;
    case 9:
        if (ack) {
            // The address goes out first: the chip answers it within a byte's time, and the
            // status line shows the same text whether it is set before or after.
            send(addressFrame(WriteAddress));
            host_.setStatus(
                QStringLiteral("写地址: 0x") +
                QStringLiteral("%1").arg(WriteAddress, 8, 16, QLatin1Char('0')).toUpper());
            Stm32State = 10;
        }
        return;
    case 10:
        if (ack) {
            const std::int32_t n = std::min(BytesLeft, std::int32_t(kBlockSize));
            const Frame frame = writeDataFrame(host_.image() + ImageOffset, std::size_t(n));
            // Count byte, data, checksum: three writes.
            driver_.WriteBytes(frame.data(), 1);
            driver_.WriteBytes(frame.data() + 1, std::int32_t(frame.size() - 2));
            driver_.WriteBytes(frame.data() + frame.size() - 1, 1);
            BytesLeft -= n;
            WriteAddress += std::uint32_t(frame.size() - 2);
            ImageOffset += n;
            host_.setProgress(ImageOffset);
            Stm32State = BytesLeft > 0 ? 8 : 11;
        }
        return;
    case 11:
        if (ack) finish();
        return;
    default:
        return;
    }
}

void Stm32Download::finish() {
    Stm32State = 1;
    host_.setProgress(0);
    host_.setStatus(QStringLiteral("上载完成！"));
    host_.appendLine(QStringLiteral("上载完成！"));
    host_.setOvertimeT(false);
    setTimer5(false);
    driver_.SetDTRLine(true);
    host_.blockFor(5);
    driver_.SetRTSLine(false);
    host_.closePort();
    host_.setDownloadEnabled(true);
    host_.enablePortBoxes();
    host_.downloadSucceeded();
}

void Stm32Download::stop(const QString& message) {
    Stm32State = 1;
    host_.setProgress(0);
    host_.setStatus(message);
    host_.appendLine(message);
    host_.setOvertimeT(false);
    setTimer5(false);
    host_.closePort();
    host_.setDownloadEnabled(true);
    host_.enablePortBoxes();
}

void Stm32Download::OvertimeTTimer() {
    OvertimeCount = std::uint8_t(OvertimeCount + 1);
    if (OvertimeCount <= overtimeLimit_) return;
    stop(QStringLiteral("连机失败 ！"));
}

} // namespace stm32
