#pragma once
// TLPCFrm: the hidden form of the LPC2000 download. The download is the core's
// Lpc2000Engine; the form lends it the main window's port and shows what it reports in
// status panel 0, Memo1 and the progress bar. The form's timer handlers run the engine's.

#include "lpc2000_engine.h"
#include "main_form.h"
#include "window_port_transport.h"

#include <QObject>

class TLPCFrm : public QObject, public FamilyDownload, private core::DownloadReporter {
    Q_OBJECT
public:
    explicit TLPCFrm(TMainForm& mainForm, QObject* parent = nullptr);

    void BitBtn1Click() override;
    void Timer1Timer() { engine_.replyTimedOut(); }
    void Timer2Timer() { engine_.animateStatus(); }
    void Timer3Timer() { engine_.repeatSync(); }
    void Timer4Timer() { engine_.advanceProgress(); }
    void Timer5Timer() { engine_.judgeReply(); }

    const lpc2000::Lpc2000Engine& engine() const { return engine_; }

private:
    void status(const QString& text) override;
    void logLine(const QString& line) override;
    void diagnosis(const QString& text) override { logLine(text); }
    void progress(int percent) override;
    void finished(core::DownloadResult result, const QString& message) override;

    TMainForm& main_;
    WindowPortTransport port_;
    lpc2000::Lpc2000Engine engine_;
    bool opened_ = false; // the port of this run was opened
};
