#pragma once
// TLPCFrm: the hidden form that owns the LPC2000 download procedure and its five timers.
// Its handlers are thin adapters to LpcDownload; it reaches the main window's controls,
// port and status line through the reference it is given.

#include "form_timer.h"
#include "lpc_download.h"
#include "main_form.h"

#include <QObject>

class TLPCFrm : public QObject, public FamilyDownload, private LpcDownloadHost {
    Q_OBJECT
public:
    explicit TLPCFrm(TMainForm& mainForm, QObject* parent = nullptr);

    void BitBtn1Click() override;
    void Timer1Timer() { download_.Timer1Timer(); }
    void Timer2Timer() { download_.Timer2Timer(); }
    void Timer3Timer() { download_.Timer3Timer(); }
    void Timer4Timer() { download_.Timer4Timer(); }
    void Timer5Timer() { download_.Timer5Timer(); }
    bool SectorSet(const QByteArray& partId) { return download_.SectorSet(partId); }
    bool RenewedlyLoadFile() { return download_.RenewedlyLoadFile(); }

    platform::FormTimer* Timer1;
    platform::FormTimer* Timer2;
    platform::FormTimer* Timer3;
    platform::FormTimer* Timer4;
    platform::FormTimer* Timer5;

    const LpcDownload& download() const { return download_; }

private:
    bool ComPort_Open() override;
    void ComPort_Close() override;
    void showText(const QString& text) override;
    QString shownText() const override;
    void appendLine(const QString& line) override;
    void setProgress(int position) override;
    void setDownloadEnabled(bool on) override;
    bool autoReset() const override;
    bool autoDownload() const override;
    QString waitFactorText() const override;
    QString targetFileName() const override;
    void finishSuccessfulDownload() override;

    TMainForm& main_;
    LpcDownload download_;
};
