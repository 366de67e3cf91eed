#include "window_download.h"

#include "dialogs.h"
#include "family_capabilities.h"
#include "line_control_settings.h"
#include "main_form.h"
#include "network_address.h"
#include "port_map.h"
#include "serial_line.h"
#include "stm32_window_download.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <algorithm>
#include <iterator>

namespace {

using devices::Family;

constexpr int kEightDataBits = 3;
constexpr int kOneStopBit = 0;
constexpr int kNoParity = 0;
constexpr int kEvenParity = 2;

// A raw TCP port (socket://) carries no DTR/RTS: a download asked to pulse them is refused
// before it starts. Empty when the port may be used.
QString rawPortResetRefusal(int portIndex, bool resetPulse) {
    if (!resetPulse) return {};
    const QString mapped = platform::devicePathForPort(portIndex);
    const auto address = platform::parseNetworkAddress(mapped);
    if (!address || address->kind != platform::NetworkPortKind::RawSocket) return {};
    return QStringLiteral("%1 是不带线路控制的原始 TCP 端口，无法发出 DTR/RTS 复位脉冲：\r"
                          "请改用 rfc2217://，或不选复位。")
        .arg(mapped);
}

// The index of `baud` in the rate lists; -1 when it is none of them.
int baudIndex(std::uint32_t baud) {
    const auto* found =
        std::find(std::begin(platform::kBaudRates), std::end(platform::kBaudRates), baud);
    return found == std::end(platform::kBaudRates) ? -1
                                                   : int(found - std::begin(platform::kBaudRates));
}

void setRate(TMainForm& form, int index) {
    form.ComboBox2->setCurrentIndex(index);
    form.ComboBox7->setCurrentIndex(index);
}

void setFrame(TMainForm& form, int parity) {
    form.ComboBox3->setCurrentIndex(kEightDataBits);
    form.ComboBox4->setCurrentIndex(kOneStopBit);
    form.ComboBox5->setCurrentIndex(parity);
}

// The LPC2000 loaders go up to 57600 baud, the Cortex-M ones up to 115200; 8N1.
void showLpcLine(TMainForm& form, const devices::Device& device) {
    const int fastest = baudIndex(core::fastestBaudFor(&device));
    if (fastest >= 0 && form.ComboBox2->currentIndex() > fastest) setRate(form, fastest);
    setFrame(form, kNoParity);
}

// The STM32 boot loader wants 8E1 from 19200 baud up.
void showStm32Line(TMainForm& form, const devices::Device&) {
    const int slowest = baudIndex(core::capabilitiesOf(core::Series::Stm32).slowestBaud);
    if (slowest >= 0 && form.ComboBox2->currentIndex() < slowest) setRate(form, slowest);
    setFrame(form, kEvenParity);
}

// The STC download sets its own line on its own port.
void showNoLine(TMainForm&, const devices::Device&) {}

struct FamilyRow {
    Family family;
    void (*showLine)(TMainForm&, const devices::Device&);
    // A raw TCP port is refused before the line settings when a reset pulse is asked for
    // (the STC download refuses raw ports for a reason of its own).
    bool refusesRawReset;
    ReportStyle style;
};

constexpr FamilyRow kFamilyRows[] = {
    {Family::Lpc2000, showLpcLine, true, {true, false, ReportStyle::Progress::Percent, false}},
    {Family::Stm32, showStm32Line, true, {true, true, ReportStyle::Progress::ImageBytes, true}},
    {Family::Stc89, showNoLine, false, {false, false, ReportStyle::Progress::AsGiven, false}},
};

const FamilyRow* rowOf(Family family) {
    for (const FamilyRow& row : kFamilyRows)
        if (row.family == family) return &row;
    return nullptr;
}

} // namespace

WindowDownload::WindowDownload(TMainForm& form)
    : form_(form), reporter_(form), stm32_(std::make_unique<Stm32WindowDownload>(form)) {}

WindowDownload::~WindowDownload() = default;

Stm32WindowDownload& WindowDownload::stm32() {
    return *stm32_;
}

FamilyDownload* WindowDownload::downloadFor(Family family) {
    switch (family) {
    case Family::Lpc2000:
        return lpc_;
    case Family::Stm32:
        return stm32_.get();
    case Family::Stc89:
        return stc_;
    }
    return nullptr;
}

void WindowDownload::start() {
    if (starting_) return;
    const QScopedValueRollback inside(starting_, true);
    form_.Memo1->clear();
    const devices::Device* device = devices::deviceAt(form_.MCUType->currentIndex());
    const FamilyRow* row = device ? rowOf(device->family) : nullptr;
    if (!row) return;
    if (row->refusesRawReset) {
        const QString refusal =
            rawPortResetRefusal(form_.ComboBox1->currentIndex(), form_.CheckBox2->isChecked());
        if (!refusal.isEmpty()) {
            platform::showMessage(&form_, refusal);
            return;
        }
    }
    row->showLine(form_, *device);
    WindowDownloadRun run;
    run.page = readIspPage(form_);
    run.request = ispDownloadRequest(run.page);
    run.lineRefusal = LineControlSettings::load().applyTo(run.request);
    FamilyDownload* family = downloadFor(row->family);
    if (row->family == Family::Stc89) {
        form_.Memo1->setEnabled(false);
        form_.BitBtn2->setEnabled(false);
    }
    reporter_.beginRun(row->style);
    reporter_.imagePosition = nullptr;
    reporter_.portRefused = nullptr;
    reporter_.familyEnd = nullptr;
    if (family) family->start(run, reporter_);
    // A download under way gives them back when it ends.
    if (row->family == Family::Stc89 && (!family || !family->downloadRunning())) {
        form_.BitBtn2->setEnabled(true);
        form_.Memo1->setEnabled(true);
    }
}
