#pragma once
// TNoxCommDriver: the main window's serial port, serviced on the UI thread. What the port
// has queued is read into RxAccum the moment the device reports it readable, and at the
// latest by the 5 ms polling timer; then OnReceiveData is raised and received() emitted.
// Writing is synchronous and waits while the output queue is full, up to OutputTimeout.

#include "form_timer.h"
#include "serial_line.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <vector>

enum TComPortNumber { pnCOM1, pnCOM2, pnCOM3, pnCOM4, pnCOM5, pnCOM6, pnCOM7, pnCOM8 };
enum TComPortBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TComPortDataBits { db5BITS, db6BITS, db7BITS, db8BITS };
enum TComPortStopBits { sb1BITS, sb1HALFBITS, sb2BITS };
enum TComPortParity { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TComPortHwHandshaking { hhNONE, hhRTSCTS };
enum TComPortSwHandshaking { shNONE, shXONXOFF };

class TNoxCommDriver;
using TComPortReceiveDataEvent =
    std::function<void(TNoxCommDriver* Sender, const void* DataPtr, std::int32_t DataSize)>;

class TNoxCommDriver : public QObject {
    Q_OBJECT
public:
    static constexpr std::int32_t kPortStoppedTakingData = 2147483647;
    static constexpr int kRxAccumSize = 1024;

    explicit TNoxCommDriver(QObject* owner = nullptr);
    ~TNoxCommDriver() override;

    TComPortNumber ComPort() const { return comPort_; }
    void setComPort(TComPortNumber value);
    TComPortBaudRate ComPortSpeed() const { return speed_; }
    void setComPortSpeed(TComPortBaudRate value);
    TComPortDataBits ComPortDataBits() const { return dataBits_; }
    void setComPortDataBits(TComPortDataBits value);
    TComPortStopBits ComPortStopBits() const { return stopBits_; }
    void setComPortStopBits(TComPortStopBits value);
    TComPortParity ComPortParity() const { return parity_; }
    void setComPortParity(TComPortParity value);
    TComPortHwHandshaking ComPortHwHandshaking() const { return hwHandshaking_; }
    void setComPortHwHandshaking(TComPortHwHandshaking value);
    TComPortSwHandshaking ComPortSwHandshaking() const { return swHandshaking_; }
    void setComPortSwHandshaking(TComPortSwHandshaking value);
    std::uint16_t ComPortInBufSize() const { return inBufSize_; }
    void setComPortInBufSize(std::uint16_t value);
    std::uint16_t ComPortOutBufSize() const { return outBufSize_; }
    void setComPortOutBufSize(std::uint16_t value) { outBufSize_ = value; }
    std::uint16_t ComPortPollingDelay() const { return pollingDelay_; }
    void setComPortPollingDelay(std::uint16_t value);

    bool EnableDTROnOpen = false;
    std::uint16_t OutputTimeout = 4000;
    TComPortReceiveDataEvent OnReceiveData;

    // Public receive accumulation area: clients read it and reset RxAccumCount to consume.
    std::uint8_t RxAccum[kRxAccumSize] = {};
    std::uint16_t RxAccumCount = 0;

    bool OpenPort();
    void ClosePort();
    bool IsOpen() const { return line_.isOpen(); }
    bool ConfigurePort();
    void PurgeQueues(bool Input, bool Output);
    std::uint16_t OutputRoom();
    std::int32_t WriteBytes(const void* Data, std::int32_t Count);
    std::int32_t WriteText(const QByteArray& S);
    void SetDTRLine(bool State);
    void SetRTSLine(bool State);
    QByteArray RxAccumText() const;

    // The device the port name stands for, as last opened or tried.
    const QString& devicePath() const { return devicePath_; }
    // Why the last OpenPort failed.
    const platform::OpenFailure& openFailure() const { return line_.openFailure(); }

signals:
    // New bytes are in RxAccum (raised after OnReceiveData): the downloads judge answers
    // here instead of waiting for a timer of their own.
    void received();
    // The device stopped working (hung up, unplugged); once per opening.
    void lineFailed();

private:
    void PollTick();
    void reconfigureIfOpen();

    platform::SerialLine line_;
    platform::FormTimer pollTimer_;
    QSocketNotifier readReady_;
    bool failureTold_ = false; // lineFailed() was emitted since the port opened
    QString devicePath_;
    std::vector<std::uint8_t> ReadBuffer;

    TComPortNumber comPort_ = pnCOM1;
    TComPortBaudRate speed_ = br9600;
    TComPortDataBits dataBits_ = db8BITS;
    TComPortStopBits stopBits_ = sb1BITS;
    TComPortParity parity_ = ptNONE;
    TComPortHwHandshaking hwHandshaking_ = hhNONE;
    TComPortSwHandshaking swHandshaking_ = shNONE;
    std::uint16_t inBufSize_ = 1024;
    std::uint16_t outBufSize_ = 512;
    std::uint16_t pollingDelay_ = 5;
};
