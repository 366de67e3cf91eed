#pragma once
// TComm: a serial port served by a receive thread and a transmit thread. Everything the
// threads report reaches the owner through the events below, always on the UI thread and
// in the order it happened. Set-up failures are raised as ECommsError.

#include "serial_line.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class ECommsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TDtrControl { DtrEnable, DtrDisable, DtrHandshake };
enum class TRtsControl { RtsEnable, RtsDisable, RtsHandshake, RtsTransmissionAvailable };
enum class TByteSize { _5, _6, _7, _8 };
enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };

class TComm;
using TReceiveDataEvent =
    std::function<void(TComm* sender, const char* buffer, std::uint16_t length)>;
using TReceiveErrorEvent = std::function<void(TComm* sender, std::uint32_t eventMask)>;
using TModemStateChangeEvent = std::function<void(TComm* sender, std::uint32_t modemEvent)>;
using TNotifyEvent = std::function<void(TComm* sender)>;
using TSendDataEmptyEvent = std::function<void(TComm* sender)>;
// Whether the bytes received since the last hand-over make a whole message. Called on the
// receive thread: it must only look at the bytes.
using TMessageCompleteTest = std::function<bool(const char* buffer, std::size_t length)>;

namespace threadcomm_detail {
struct Shared;
class Notifier;
class ReadThread;
class WriteThread;
} // namespace threadcomm_detail

// Codes of the notifications, as the threads post them.
inline constexpr int WM_COMM_DATA = 0x401;
inline constexpr int WM_COMM_ERROR = 0x402;
inline constexpr int WM_COMM_HANGUP = 0x403;
inline constexpr int WM_COMM_MODEM = 0x404;
inline constexpr int WM_COMM_SENT = 0x405;

class TComm : public QObject {
    Q_OBJECT
public:
    explicit TComm(QObject* owner = nullptr);
    ~TComm() override; // closes the port if the owner has not

    void OpenComm();
    void CloseComm();
    // Queues a copy of `length` bytes; the caller may reuse its buffer at once.
    bool SendBuffer(const void* buffer, std::uint16_t length);

    bool isOpen() const { return line_.isOpen(); }
    bool SendQueueEmpty() const;
    // The device the port name stands for ("COM1".."COM8" through the port map, else a path).
    static QString devicePathFor(const QString& commName);
    // Why the last OpenComm could not open the device.
    const platform::OpenFailure& openFailure() const { return line_.openFailure(); }

    // ---- Properties ----
    QString CommName() const { return commName_; }
    void setCommName(const QString& v) { commName_ = v; } // takes effect at the next open
    std::uint32_t BaudRate() const { return baudRate_; }
    void setBaudRate(std::uint32_t v) { setLine(baudRate_, v); }
    bool ParityCheck() const { return parityCheck_; }
    void setParityCheck(bool v) { setLine(parityCheck_, v); }
    bool Outx_CtsFlow() const { return outxCtsFlow_; }
    void setOutx_CtsFlow(bool v) { setLine(outxCtsFlow_, v); }
    bool Outx_DsrFlow() const { return outxDsrFlow_; }
    void setOutx_DsrFlow(bool v) { setLine(outxDsrFlow_, v); }
    TDtrControl DtrControl() const { return dtrControl_; }
    void setDtrControl(TDtrControl v) { setLine(dtrControl_, v); }
    bool DsrSensitivity() const { return dsrSensitivity_; }
    void setDsrSensitivity(bool v) { setLine(dsrSensitivity_, v); }
    bool TxContinueOnXoff() const { return txContinueOnXoff_; }
    void setTxContinueOnXoff(bool v) { setLine(txContinueOnXoff_, v); }
    bool Outx_XonXoffFlow() const { return outxXonXoffFlow_; }
    void setOutx_XonXoffFlow(bool v) { setLine(outxXonXoffFlow_, v); }
    bool Inx_XonXoffFlow() const { return inxXonXoffFlow_; }
    void setInx_XonXoffFlow(bool v) { setLine(inxXonXoffFlow_, v); }
    bool ReplaceWhenParityError() const { return replaceWhenParityError_; }
    void setReplaceWhenParityError(bool v) { setLine(replaceWhenParityError_, v); }
    bool IgnoreNullChar() const { return ignoreNullChar_; }
    void setIgnoreNullChar(bool v) { setLine(ignoreNullChar_, v); }
    TRtsControl RtsControl() const { return rtsControl_; }
    void setRtsControl(TRtsControl v) { setLine(rtsControl_, v); }
    std::uint16_t XonLimit() const { return xonLimit_; }
    void setXonLimit(std::uint16_t v) { setLine(xonLimit_, v); }
    std::uint16_t XoffLimit() const { return xoffLimit_; }
    void setXoffLimit(std::uint16_t v) { setLine(xoffLimit_, v); }
    TByteSize ByteSize() const { return byteSize_; }
    void setByteSize(TByteSize v) { setLine(byteSize_, v); }
    TParity Parity() const { return parity_; }
    void setParity(TParity v) { parity_ = v; } // takes effect at the next line set-up
    TStopBits StopBits() const { return stopBits_; }
    void setStopBits(TStopBits v) { setLine(stopBits_, v); }
    char XonChar() const { return xonChar_; }
    void setXonChar(char v) { setLine(xonChar_, v); }
    char XoffChar() const { return xoffChar_; }
    void setXoffChar(char v) { setLine(xoffChar_, v); }
    char ReplacedChar() const { return replacedChar_; }
    void setReplacedChar(char v) { setLine(replacedChar_, v); }
    std::uint32_t ReadIntervalTimeout() const { return readIntervalTimeout_; }
    void setReadIntervalTimeout(std::uint32_t v) { setTimeout(readIntervalTimeout_, v); }
    std::uint32_t ReadTotalTimeoutMultiplier() const { return readTotalMultiplier_; }
    void setReadTotalTimeoutMultiplier(std::uint32_t v) { setTimeout(readTotalMultiplier_, v); }
    std::uint32_t ReadTotalTimeoutConstant() const { return readTotalConstant_; }
    void setReadTotalTimeoutConstant(std::uint32_t v) { setTimeout(readTotalConstant_, v); }
    std::uint32_t WriteTotalTimeoutMultiplier() const { return writeTotalMultiplier_; }
    void setWriteTotalTimeoutMultiplier(std::uint32_t v) { setTimeout(writeTotalMultiplier_, v); }
    std::uint32_t WriteTotalTimeoutConstant() const { return writeTotalConstant_; }
    void setWriteTotalTimeoutConstant(std::uint32_t v) { setTimeout(writeTotalConstant_, v); }

    // A read completes as soon as this says the bytes received make a whole message,
    // without waiting for the read interval time-out, which stays the end of a message that
    // cannot be judged. Taken at OpenComm; unset: the time-outs alone end a read.
    TMessageCompleteTest MessageComplete;

    // ---- Events (run on the UI thread) ----
    TReceiveDataEvent OnReceiveData;
    TReceiveErrorEvent OnReceiveError;
    TModemStateChangeEvent OnModemStateChange;
    TNotifyEvent OnRequestHangup;
    TSendDataEmptyEvent OnSendDataEmpty;

private:
    friend class threadcomm_detail::Notifier;
    template <typename T> void setLine(T& field, T value) {
        if (field == value) return;
        field = value;
        if (isOpen()) ApplyLineSettings();
    }
    template <typename T> void setTimeout(T& field, T value) {
        if (field == value) return;
        field = value;
        if (isOpen()) ApplyTimeouts();
    }
    bool ApplyLineSettings();
    bool ApplyTimeouts();
    void stopReadThread();
    void stopWriteThread();
    // Undoes whatever part of OpenComm has run and raises the failure.
    [[noreturn]] void abandonOpen(const char* message);
    // Closes the event descriptors and the line once no thread uses them any more.
    void releaseLine();
    void dispatch(int code, std::uint32_t count, std::uint32_t value, char* buffer);

    QString commName_ = QStringLiteral("COM2");
    std::uint32_t baudRate_ = 9600;
    bool parityCheck_ = false;
    bool outxCtsFlow_ = false;
    bool outxDsrFlow_ = false;
    TDtrControl dtrControl_ = TDtrControl::DtrEnable;
    bool dsrSensitivity_ = false;
    bool txContinueOnXoff_ = true;
    bool outxXonXoffFlow_ = true;
    bool inxXonXoffFlow_ = true;
    bool replaceWhenParityError_ = false;
    bool ignoreNullChar_ = false;
    TRtsControl rtsControl_ = TRtsControl::RtsEnable;
    std::uint16_t xonLimit_ = 500;
    std::uint16_t xoffLimit_ = 500;
    TByteSize byteSize_ = TByteSize::_8;
    TParity parity_ = TParity::None;
    TStopBits stopBits_ = TStopBits::_1;
    char xonChar_ = 0x11;
    char xoffChar_ = 0x13;
    char replacedChar_ = 0x00;
    std::uint32_t readIntervalTimeout_ = 100;
    std::uint32_t readTotalMultiplier_ = 0;
    std::uint32_t readTotalConstant_ = 0;
    std::uint32_t writeTotalMultiplier_ = 0;
    std::uint32_t writeTotalConstant_ = 0;

    platform::SerialLine line_;
    threadcomm_detail::Notifier* notifier_ = nullptr;
    std::shared_ptr<threadcomm_detail::Shared> shared_;
    std::unique_ptr<threadcomm_detail::ReadThread> readThread_;
    std::unique_ptr<threadcomm_detail::WriteThread> writeThread_;
    std::shared_ptr<std::atomic<bool>> sendQueueEmpty_;
};
