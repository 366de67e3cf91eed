#pragma once
// The LPC2000 ISP download as a state machine without widgets: the hidden form's timers
// call the handlers below; replies are read from the polled driver's RxAccum and judged
// as soon as the driver reports new bytes.

#include "lpc_plan.h"
#include "sector_map.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <cstdint>
#include <vector>

class TNoxCommDriver;
namespace platform {
class FormTimer;
}

// What the download needs of the window that runs it.
class LpcDownloadHost {
public:
    virtual ~LpcDownloadHost() = default;
    virtual bool ComPort_Open() = 0;
    virtual void ComPort_Close() = 0;
    virtual void showText(const QString& text) = 0; // message panel of the status line
    virtual QString shownText() const = 0;
    virtual void appendLine(const QString& line) = 0; // a line at the end of Memo1
    virtual void setProgress(int position) = 0;       // 0 .. 100
    virtual void setDownloadEnabled(bool on) = 0;
    virtual bool autoReset() const = 0;    // "自动复位"
    virtual bool autoDownload() const = 0; // "自动程序上载"
    virtual QString waitFactorText() const = 0;
    virtual QString targetFileName() const = 0;
    virtual void finishSuccessfulDownload() = 0; // normal style, minimised
};

struct LpcTimers {
    platform::FormTimer& Timer1; // 8000 ms reply time-out
    platform::FormTimer& Timer2; // 200 ms status animation
    platform::FormTimer& Timer3; // 300 ms "?" repeat
    platform::FormTimer& Timer4; // 300 ms progress
    platform::FormTimer& Timer5; // 3 ms reply poll
};

class LpcDownload {
public:
    static constexpr int kMaxResends = 20;
    static constexpr int kMaxSyncAttempts = 250;
    static constexpr int kDefaultWaitFactor = 5;

    LpcDownload(LpcDownloadHost& host, TNoxCommDriver& driver, LpcTimers timers);
    ~LpcDownload();
    LpcDownload(const LpcDownload&) = delete;
    LpcDownload& operator=(const LpcDownload&) = delete;

    void BitBtn1Click();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void Timer4Timer();
    void Timer5Timer();

    bool SectorSet(const QByteArray& partId);
    bool RenewedlyLoadFile();

    // Milliseconds to wait after each data line: the wait factor times 3.
    int lineWaitMs() const;

private:
    void show(const QString& text, bool logged);
    void advance(const QString& text, bool logged, int nextState, const QByteArray& command);
    void handshake(const QByteArray& reply);
    void writePhase(const QByteArray& reply);
    void sendEntry(std::size_t position);
    void endDownload(const QString& text);
    void syncRetry();

    LpcDownloadHost& host_;
    TNoxCommDriver& driver_;
    LpcTimers timers_;
    QMetaObject::Connection onReceived_;

    std::int32_t state_ = 0;
    std::int32_t syncAttempts_ = 0;
    bool spinner_ = true;
    std::uint16_t planPosition_ = 0;
    std::int32_t resends_ = 0;
    bool writePhase_ = false;
    std::uint8_t animation_ = 0;
    QByteArray lastSector_;
    LpcSectorMap sectorMap_{};
    const LpcPartInfo* part_ = nullptr;
    std::vector<std::uint8_t> image_;
    LpcPlan plan_;
};
