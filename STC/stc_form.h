#pragma once
// TSTCFrm: the hidden form of the STC89 download. It owns the threaded serial component
// ComPort1, converts the target file through the converter library, and lends both to the
// core's StcEngine; what the engine reports it shows on the main window.

#include "download_engine.h"
#include "main_form.h"
#include "serial_transport.h"
#include "stc_comm_transport.h"
#include "stc_engine.h"
#include "thread_comm.h"

#include <QByteArray>
#include <QObject>
#include <memory>

class TSTCFrm : public QObject, public FamilyDownload, private core::DownloadReporter {
    Q_OBJECT
public:
    explicit TSTCFrm(TMainForm& mainForm, QObject* parent = nullptr);
    ~TSTCFrm() override;

    void FormCreate();
    void FormClose();
    // Starts the download and returns; the engine goes on with the event loop.
    void BitBtn1Click() override;
    bool downloadRunning() const override { return engine_->running(); }
    void ComPort1ReceiveData(TComm* sender, const char* buffer, std::uint16_t length);
    void SeekTimerTimer();
    void TimeOutTMTimer();
    bool PrepareTargetFile();

    const stc::StcEngine& engine() const { return *engine_; }

    std::unique_ptr<TComm> ComPort1;

    // The converted program.
    QByteArray StcImage;

private:
    void startDownload();
    // The window after a download that cannot go on: button, file button and output
    // enabled, progress 0, lamp off, timers off, port closed.
    void restoreAfterException(const QString& text);
    void enableFileControls();

    // ---- core::DownloadReporter ----
    // The stage texts stay off the status line, as they always were; only the hint to
    // power the chip off and on while it is looked for shows there.
    void status(const QString& text) override;
    void logLine(const QString& line) override;
    void diagnosis(const QString& text) override { logLine(text); }
    void progress(int percent) override;
    void finished(core::DownloadResult result, const QString& message) override;

    TMainForm& main_;
    std::unique_ptr<StcCommTransport> port_;
    // A port name mapped to a network address ([Ports] COM5=rfc2217://...) has no device for
    // the threaded component: the core's transport serves it instead.
    std::unique_ptr<core::SerialTransport> networkPort_;
    bool overNetwork_ = false; // the running download uses networkPort_
    std::unique_ptr<stc::StcEngine> engine_;
    bool starting_ = false; // inside engine_->start(): the port is being opened
};
