#pragma once
// TLPCFrm: the hidden form of the LPC2000 download. The download is the core's
// Lpc2000Engine on the main window's port, started by the window's download controller
// with the request it built; what the engine tells goes to the window's reporter.

#include "lpc2000_engine.h"
#include "main_form.h"
#include "window_port_transport.h"

#include <QObject>

class TLPCFrm : public QObject, public FamilyDownload {
    Q_OBJECT
public:
    explicit TLPCFrm(TMainForm& mainForm, QObject* parent = nullptr);

    void start(const WindowDownloadRun& run, WindowReporter& reporter) override;
    bool downloadRunning() const override { return engine_.running(); }

    const lpc2000::Lpc2000Engine& engine() const { return engine_; }

private:
    TMainForm& main_;
    WindowPortTransport port_;
    lpc2000::Lpc2000Engine engine_;
};
