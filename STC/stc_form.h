#pragma once
// TSTCFrm: the hidden form of the STC89 download. It owns the threaded serial component
// ComPort1, converts the target file through the converter library, and lends both to the
// core's StcEngine with the request the window's download controller built; what the
// engine reports goes to the window's reporter, with this form's own end of a run.

#include "download_engine.h"
#include "main_form.h"
#include "serial_transport.h"
#include "stc_comm_transport.h"
#include "stc_engine.h"
#include "thread_comm.h"

#include <QByteArray>
#include <QObject>
#include <memory>

class TSTCFrm : public QObject, public FamilyDownload {
    Q_OBJECT
public:
    explicit TSTCFrm(TMainForm& mainForm, QObject* parent = nullptr);
    ~TSTCFrm() override;

    void FormCreate();
    void FormClose();
    // Starts the download and returns; the engine goes on with the event loop.
    void start(const WindowDownloadRun& run, WindowReporter& reporter) override;
    bool downloadRunning() const override { return engine_->running(); }
    void ComPort1ReceiveData(TComm* sender, const char* buffer, std::uint16_t length);
    void SeekTimerTimer();
    void TimeOutTMTimer();
    bool PrepareTargetFile(const QString& path);

    const stc::StcEngine& engine() const { return *engine_; }

    std::unique_ptr<TComm> ComPort1;

    // The converted program.
    QByteArray StcImage;

private:
    void startDownload(const WindowDownloadRun& run, WindowReporter& reporter);
    // The window after a download that cannot go on: button, file button and output
    // enabled, progress 0, lamp off, timers off, port closed.
    void restoreAfterException(const QString& text);
    void enableFileControls();
    // This download's part of the window's reporter: a port that would not open, and the
    // end of a run.
    void portRefused(const QString& message);
    void runEnded(core::DownloadResult result);

    TMainForm& main_;
    std::unique_ptr<StcCommTransport> port_;
    // A port name mapped to a network address ([Ports] COM5=rfc2217://...) has no device for
    // the threaded component: the core's transport serves it instead.
    std::unique_ptr<core::SerialTransport> networkPort_;
    bool overNetwork_ = false; // the running download uses networkPort_
    std::unique_ptr<stc::StcEngine> engine_;
    int portIndex_ = 0; // the COM name of the running download
};
