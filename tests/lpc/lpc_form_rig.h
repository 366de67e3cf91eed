#pragma once
// The program's own windows, created as at start-up, with COM1 pointed at a simulated
// LPC2000 boot loader; a download is started by the main window's "下载" button.

#include "application_forms.h"
#include "lpc_sim.h"
#include "test_support.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace lpctest {

class FormRig {
public:
    FormRig();
    ~FormRig();

    // Starts a simulator and maps COM1 to it.
    void startSim(lpcsim::Options options);
    void setFile(const QByteArray& contents, const QString& name = "fw.hex");
    // Chooses LPC device `mcuIndex` (0..5) and presses the download button.
    void pressDownload(int mcuIndex = 0);
    // Runs the event loop until the download button is enabled again.
    bool waitDone(int timeoutMs);
    QStringList memo() const;
    QString lastLine() const;
    QString status() const;
    bool portOpen() const;
    // The flash holds the image (as the loader pads it) from address 0.
    bool flashHolds(const std::vector<std::uint8_t>& image) const;

    testing_support::RecordingDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<ApplicationForms> forms;
    std::unique_ptr<lpcsim::Simulator> sim;
};

} // namespace lpctest
