#include "stm32_window_download.h"

#include "dialogs.h"
#include "firmware_loader.h"
#include "main_form.h"
#include "window_reporter.h"

#include <QProgressBar>
#include <QPushButton>

Stm32WindowDownload::Stm32WindowDownload(TMainForm& form)
    : form_(form), engine_(std::make_unique<stm32::Stm32Engine>()), port_(form) {
    engine_->setImageSource(this);
    // A read-protected chip is unlocked only when the user agrees to lose its whole content.
    engine_->setUnprotectConfirmation([this] {
        return platform::askYesNo(
            &form_, QStringLiteral("芯片已设置读保护，无法读出或写入 Flash。\r"
                                   "解除读保护会擦除芯片上的全部内容（整个 Flash），然后继续下载。"
                                   "是否解除读保护？"));
    });
}

Stm32WindowDownload::~Stm32WindowDownload() = default;

void Stm32WindowDownload::start(const WindowDownloadRun& run, WindowReporter& reporter) {
    // A damaged file, or one larger than the part chosen, is refused before the port opens,
    // so the chip is never touched.
    QString refusal = firmware::damagedHexRefusal(run.page.firmwarePath);
    if (refusal.isEmpty() && run.page.device)
        refusal =
            firmware::tooLargeRefusal(run.page.firmwarePath, run.page.device->usableFlashBytes());
    if (!refusal.isEmpty()) form_.ProgressBar1->setValue(0);
    if (refusal.isEmpty()) refusal = run.lineRefusal;
    if (!refusal.isEmpty()) {
        form_.setStatusText(0, refusal);
        form_.appendLine(refusal);
        form_.BitBtn1->setEnabled(true);
        return;
    }
    if (!timersConnected_) {
        // The window's own timers judge answers and count quiet seconds as the engine's do.
        timersConnected_ = true;
        QObject::connect(form_.Timer5, &platform::FormTimer::timeout, &form_,
                         &TMainForm::Timer5Timer);
        QObject::connect(form_.OvertimeT, &platform::FormTimer::timeout, &form_,
                         &TMainForm::OvertimeTTimer);
    }
    reporter.imagePosition = [this] { return engine_->progressPosition(); };
    engine_->start(run.request, port_, reporter);
    // The port is open and the engine waits for the chip (or the reset pulse).
    if (port_.openedByUs()) {
        reporter.portOpened();
        form_.BitBtn1->setEnabled(false);
    }
}

stm32::ImageVerdict Stm32WindowDownload::load(std::vector<std::uint8_t>& image, QString& refusal) {
    if (!form_.RenewedlyLoadFile()) {
        refusal = form_.lastLoadRefusal();
        if (!refusal.isEmpty()) return stm32::ImageVerdict::Refused;
        // A missing file has ended the download in RenewedlyLoadFile, port left open; any
        // other refusal stays shown until the time-out ends it.
        return form_.lastLoadMissing() ? stm32::ImageVerdict::Dropped : stm32::ImageVerdict::Held;
    }
    const auto size = std::ptrdiff_t(form_.FirmwareStream.size());
    image.assign(form_.FirmwareImage.begin(), form_.FirmwareImage.begin() + size);
    return stm32::ImageVerdict::Loaded;
}
