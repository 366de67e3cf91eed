#include "lpc_form.h"

#include "window_reporter.h"

#include <QPushButton>

TLPCFrm::TLPCFrm(TMainForm& mainForm, QObject* parent)
    : QObject(parent), main_(mainForm), port_(mainForm) {
    setObjectName(QStringLiteral("LPCFrm"));
    engine_.setFileLoading(lpc2000::FileLoading::AtPartId);
}

void TLPCFrm::start(const WindowDownloadRun& run, WindowReporter& reporter) {
    if (!run.lineRefusal.isEmpty()) {
        main_.setStatusText(0, run.lineRefusal);
        main_.appendLine(run.lineRefusal);
        return;
    }
    engine_.start(run.request, port_, reporter);
    // The port is open and the engine looks for the chip (or pulses the reset first).
    if (engine_.running() && port_.openedByUs()) {
        reporter.portOpened();
        main_.BitBtn1->setEnabled(false);
    }
}
