// The STM32 download of the main window and the ISP page's firmware loader. The protocol
// lives in stm32_protocol.cpp; these handlers lend it the window's controls and timers.

#include "clock.h"
#include "firmware_loader.h"
#include "main_form.h"
#include "stm32_protocol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {

class Stm32FormHost : public stm32::Stm32Host {
public:
    explicit Stm32FormHost(TMainForm& form) : form_(form) {}

    bool openPort() override { return form_.ComPort_Open(); }
    void closePort() override { form_.ComPort_Close(); }
    bool autoReset() const override { return form_.CheckBox2->isChecked(); }
    void setDownloadEnabled(bool on) override { form_.BitBtn1->setEnabled(on); }
    void enablePortBoxes() override {
        form_.ComboBox1->setEnabled(true);
        form_.ComboBox2->setEnabled(true);
    }
    void setStatus(const QString& text) override { form_.setStatusText(0, text); }
    void setMemoText(const QString& text) override { form_.Memo1->setPlainText(text); }
    void appendLine(const QString& line) override { form_.appendLine(line); }
    void setProgress(int position) override { form_.ProgressBar1->setValue(position); }
    void setTimer5(bool on) override { form_.Timer5->setEnabled(on); }
    void setOvertimeT(bool on) override { form_.OvertimeT->setEnabled(on); }
    QString targetFileRefusal() override {
        return firmware::damagedHexRefusal(form_.Edit2->text());
    }
    bool loadImage(QString& refusal) override {
        if (!form_.RenewedlyLoadFile()) {
            refusal = form_.lastLoadRefusal();
            return false;
        }
        size_ = form_.FirmwareStream.size();
        return true;
    }
    const std::uint8_t* image() const override { return form_.FirmwareImage.data(); }
    std::size_t imageSize() const override { return size_; }
    void downloadSucceeded() override { form_.finishSuccessfulDownload(); }
    void blockFor(int ms) override { platform::sleepMs(ms); }

private:
    TMainForm& form_;
    std::size_t size_ = 0;
};

} // namespace

void TMainForm::ensureStm32Download() {
    if (stm32Download_) return;
    stm32Host_ = std::make_shared<Stm32FormHost>(*this);
    stm32Download_ = std::make_shared<stm32::Stm32Download>(*stm32Host_, *ComDriver);
    connect(Timer5, &platform::FormTimer::timeout, this, &TMainForm::Timer5Timer);
    connect(OvertimeT, &platform::FormTimer::timeout, this, &TMainForm::OvertimeTTimer);
}

void TMainForm::STM32UP() {
    ensureStm32Download();
    stm32Download_->STM32UP();
}

void TMainForm::Timer5Timer() {
    if (stm32Download_) stm32Download_->Timer5Timer();
}

void TMainForm::OvertimeTTimer() {
    if (stm32Download_) stm32Download_->OvertimeTTimer();
}

bool TMainForm::RenewedlyLoadFile() {
    const firmware::LoadResult result =
        firmware::loadFirmware(Edit2->text(), FirmwareStream, FirmwareImage.data());
    lastLoadRefusal_.clear();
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
