#include "lpc_form.h"

#include "line_control_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {

// The DTR pulse of the automatic reset; RTS goes up 50 ms before it.
constexpr int kResetPulseMs = 300;

} // namespace

TLPCFrm::TLPCFrm(TMainForm& mainForm, QObject* parent)
    : QObject(parent), main_(mainForm), port_(mainForm) {
    setObjectName(QStringLiteral("LPCFrm"));
    engine_.setFileLoading(lpc2000::FileLoading::AtPartId);
}

void TLPCFrm::BitBtn1Click() {
    core::DownloadRequest request;
    request.firmwarePath = main_.Edit2->text();
    request.device = devices::deviceAt(main_.MCUType->currentIndex());
    request.reset.pulse = main_.CheckBox2->isChecked();
    request.reset.pulseMs = kResetPulseMs;
    request.waitFactor = lpc2000::waitFactorFromText(main_.Edit3->text());
    request.verify = main_.verifyAfterWrite();
    if (const QString refusal = LineControlSettings::load().applyTo(request); !refusal.isEmpty()) {
        main_.setStatusText(0, refusal);
        main_.appendLine(refusal);
        return;
    }
    opened_ = false;
    engine_.start(request, port_, *this);
    // The port is open and the engine looks for the chip (or pulses the reset first).
    if (engine_.running() && port_.openedByUs()) {
        opened_ = true;
        main_.BitBtn1->setEnabled(false);
    }
}

void TLPCFrm::status(const QString& text) {
    main_.setStatusText(0, text);
}

void TLPCFrm::logLine(const QString& line) {
    main_.appendLine(line);
}

void TLPCFrm::progress(int percent) {
    // This download counts in percent, whatever range an earlier download left.
    main_.ProgressBar1->setRange(0, 100);
    main_.ProgressBar1->setValue(percent);
}

void TLPCFrm::finished(core::DownloadResult result, const QString&) {
    // A port that would not open has shown its message; the window is as it was.
    if (result == core::DownloadResult::PortError && !opened_) return;
    opened_ = false;
    main_.BitBtn1->setEnabled(true);
    if (result == core::DownloadResult::Programmed && main_.CheckBox1->isChecked())
        main_.finishSuccessfulDownload();
}
