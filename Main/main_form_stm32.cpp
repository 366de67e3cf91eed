// The STM32 download of the main window and the ISP page's firmware loader. The download is
// the core's Stm32Engine; the window lends it its port and shows what it reports in status
// panel 0, Memo1 and the progress bar.

#include "dialogs.h"
#include "firmware_loader.h"
#include "main_form.h"

#include "line_control_settings.h"
#include "stm32_engine.h"
#include "window_port_transport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <utility>

// The window's side of the STM32 engine: its controls as the reporter, RenewedlyLoadFile as
// the image source.
class Stm32WindowAdapter final : public core::DownloadReporter, public stm32::Stm32ImageSource {
public:
    Stm32WindowAdapter(TMainForm& form, stm32::Stm32Engine& engine)
        : form_(form), engine_(engine) {}

    // Called before each start: the first line of a run replaces the output area.
    void beginRun() {
        firstLine_ = true;
        everOpened_ = false;
    }

    void status(const QString& text) override { form_.setStatusText(0, text); }
    void logLine(const QString& line) override {
        if (std::exchange(firstLine_, false))
            form_.Memo1->setPlainText(line);
        else
            form_.appendLine(line);
    }
    void diagnosis(const QString& text) override { logLine(text); }
    // The bar counts image bytes (RenewedlyLoadFile set its maximum to the image size).
    void progress(int) override { form_.ProgressBar1->setValue(engine_.progressPosition()); }
    void finished(core::DownloadResult result, const QString&) override {
        // A port that would not open has shown its message; the window is as it was.
        if (result == core::DownloadResult::PortError && !everOpened_) return;
        everOpened_ = false;
        form_.BitBtn1->setEnabled(true);
        form_.ComboBox1->setEnabled(true);
        form_.ComboBox2->setEnabled(true);
        if (result == core::DownloadResult::Programmed) form_.finishSuccessfulDownload();
    }
    void opened() { everOpened_ = true; }

    stm32::ImageVerdict load(std::vector<std::uint8_t>& image, QString& refusal) override {
        if (!form_.RenewedlyLoadFile()) {
            refusal = form_.lastLoadRefusal();
            if (!refusal.isEmpty()) return stm32::ImageVerdict::Refused;
            // A missing file has ended the download in RenewedlyLoadFile, port left open; any
            // other refusal stays shown until the time-out ends it.
            return form_.lastLoadMissing() ? stm32::ImageVerdict::Dropped
                                           : stm32::ImageVerdict::Held;
        }
        const auto size = std::ptrdiff_t(form_.FirmwareStream.size());
        image.assign(form_.FirmwareImage.begin(), form_.FirmwareImage.begin() + size);
        return stm32::ImageVerdict::Loaded;
    }

private:
    TMainForm& form_;
    stm32::Stm32Engine& engine_;
    bool firstLine_ = false;
    bool everOpened_ = false;
};

void TMainForm::ensureStm32Download() {
    if (stm32Engine_) return;
    stm32Engine_ = std::make_shared<stm32::Stm32Engine>();
    stm32Port_ = std::make_shared<WindowPortTransport>(*this);
    stm32Adapter_ = std::make_shared<Stm32WindowAdapter>(*this, *stm32Engine_);
    stm32Engine_->setImageSource(stm32Adapter_.get());
    // A read-protected chip is unlocked only when the user agrees to lose its whole content.
    stm32Engine_->setUnprotectConfirmation([this] {
        return platform::askYesNo(
            this, QStringLiteral("芯片已设置读保护，无法读出或写入 Flash。\r"
                                 "解除读保护会擦除芯片上的全部内容（整个 Flash），然后继续下载。"
                                 "是否解除读保护？"));
    });
    connect(Timer5, &platform::FormTimer::timeout, this, &TMainForm::Timer5Timer);
    connect(OvertimeT, &platform::FormTimer::timeout, this, &TMainForm::OvertimeTTimer);
}

void TMainForm::STM32UP() {
    ensureStm32Download();
    // A damaged file, or one larger than the part chosen, is refused before the port opens,
    // so the chip is never touched.
    const devices::Device* device = devices::deviceAt(MCUType->currentIndex());
    QString refusal = firmware::damagedHexRefusal(Edit2->text());
    if (refusal.isEmpty() && device)
        refusal = firmware::tooLargeRefusal(Edit2->text(), device->usableFlashBytes());
    if (!refusal.isEmpty()) {
        ProgressBar1->setValue(0);
        setStatusText(0, refusal);
        appendLine(refusal);
        BitBtn1->setEnabled(true);
        return;
    }
    core::DownloadRequest request;
    request.firmwarePath = Edit2->text();
    request.device = device;
    request.reset.pulse = CheckBox2->isChecked();
    request.reset.pulseMs = 500;
    request.verify = verifyAfterWrite();
    if (const QString lineRefusal = LineControlSettings::load().applyTo(request);
        !lineRefusal.isEmpty()) {
        setStatusText(0, lineRefusal);
        appendLine(lineRefusal);
        BitBtn1->setEnabled(true);
        return;
    }
    stm32Adapter_->beginRun();
    stm32Engine_->start(request, *stm32Port_, *stm32Adapter_);
    // The port is open and the engine waits for the chip (or the reset pulse).
    if (stm32Port_->openedByUs()) {
        stm32Adapter_->opened();
        BitBtn1->setEnabled(false);
    }
}

void TMainForm::Timer5Timer() {
    if (stm32Engine_) stm32Engine_->judgeWaitingAnswer();
}

void TMainForm::OvertimeTTimer() {
    if (stm32Engine_) stm32Engine_->countQuietTick();
}

bool TMainForm::RenewedlyLoadFile() {
    const firmware::LoadResult result =
        firmware::loadFirmware(Edit2->text(), FirmwareStream, FirmwareImage.data());
    lastLoadRefusal_.clear();
    lastLoadMissing_ = result.outcome == firmware::LoadOutcome::FileMissing;
    switch (result.outcome) {
    case firmware::LoadOutcome::FileMissing:
        OvertimeT->setEnabled(false);
        setPortLamp(false);
        setStatusText(0, result.statusText);
        ProgressBar1->setValue(0);
        BitBtn1->setEnabled(true);
        ComboBox1->setEnabled(true);
        ComboBox2->setEnabled(true);
        return false;
    case firmware::LoadOutcome::Loaded:
        if (result.hexByContent) appendLine(firmware::hexByContentLine(Edit2->text()));
        ProgressBar1->setMaximum(int(result.size));
        appendLine(firmware::sizeLine(result.size));
        setStatusText(0, result.statusText);
        return true;
    case firmware::LoadOutcome::ReadFailed:
        return false;
    case firmware::LoadOutcome::HexDamaged:
        // The download shows the reason as it ends.
        lastLoadRefusal_ = result.statusText;
        return false;
    default:
        // Refused: the reason stays in the output area, where the time-out does not
        // overwrite it.
        setStatusText(0, result.statusText);
        if (result.clearMessage()) appendLine(result.statusText);
        return false;
    }
}
