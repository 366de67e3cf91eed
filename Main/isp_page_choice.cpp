/*
 * Reads the ISP page's controls once into an IspPageChoice and turns that into a DownloadRequest.
 * ispDownloadRequest fills the choices every family shares, then looks up the device's family in a
 * table whose adder sets the rate, the reset pulse and that family's extras. The shared builder
 * runs after that, and the port path is set on the built request last.
 */
#include "isp_page_choice.h"

#include "download_choices.h"
#include "lpc2000_engine.h"
#include "main_form.h"
#include "port_map.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace {

using devices::Family;

// The DTR pulse of the automatic reset for the families that do not ask the page.
constexpr int kLpcResetPulseMs = 300;
constexpr int kStm32ResetPulseMs = 500;
// The STC transfer rate follows the crystal; the window allows every rate of the table.
constexpr std::uint32_t kHighestStcTransferBaud = 115200;
// Used when Edit3 does not hold a whole number.
constexpr int kDefaultStcSearchSeconds = 3;

void addLpcChoices(const IspPageChoice& page, core::DownloadChoices& choices) {
    choices.baud = platform::kBaudRates[page.baudIndex];
    choices.resetMs = kLpcResetPulseMs;
    choices.waitFactor = lpc2000::waitFactorFromText(page.timeText);
}

void addStm32Choices(const IspPageChoice& page, core::DownloadChoices& choices) {
    choices.baud = platform::kBaudRates[page.baudIndex];
    choices.resetMs = kStm32ResetPulseMs;
}

void addStcChoices(const IspPageChoice& page, core::DownloadChoices& choices) {
    choices.baud = kHighestStcTransferBaud;
    if (page.resetPulse) choices.resetMs = stcPulseMs(page);
    bool limitOk = false;
    const int seconds = page.timeText.toInt(&limitOk);
    choices.connectLimitSeconds = limitOk ? seconds : kDefaultStcSearchSeconds;
    choices.doubleSpeed = page.sixT;
    // The frequency to trim to; left empty, the one the chip stored last.
    if (const QString irc = page.ircText.trimmed(); !irc.isEmpty()) {
        bool ok = false;
        const double mhz = irc.toDouble(&ok);
        // Zero, a negative value or text that is not a number leaves clockMHz unset, the same as
        // an empty field.
        if (ok && mhz > 0) choices.clockMHz = mhz;
    }
}

struct FamilyChoices {
    Family family;
    void (*add)(const IspPageChoice&, core::DownloadChoices&);
};

// One row per family; a family without a row gets only the shared choices and whatever
// DownloadChoices defaults to.
constexpr FamilyChoices kFamilyChoices[] = {
    {Family::Lpc2000, addLpcChoices},
    {Family::Stm32, addStm32Choices},
    {Family::Stc89, addStcChoices},
};

} // namespace

IspPageChoice readIspPage(const TMainForm& form) {
    IspPageChoice page;
    page.device = devices::deviceAt(form.MCUType->currentIndex());
    page.firmwarePath = form.Edit2->text();
    // currentIndex() is -1 when nothing is selected; max turns that into 0.
    page.portIndex = std::max(0, form.ComboBox1->currentIndex());
    // The clamp keeps the index inside kBaudRates, which addLpcChoices and addStm32Choices index
    // without a check of their own.
    page.baudIndex =
        std::clamp(form.ComboBox2->currentIndex(), 0, int(std::size(platform::kBaudRates)) - 1);
    page.resetPulse = form.CheckBox2->isChecked();
    page.timeText = form.Edit3->text();
    page.pulseText = form.Edit4->text();
    // The 6T mode is read from the button's caption, so only the exact text "6T" turns it on.
    page.sixT = form.BitBtn7->text() == QStringLiteral("6T");
    page.ircText = form.EditIRC->text();
    // The models that trim hide the verify box: their boot loaders cannot read back.
    page.verify = form.verifyAfterWrite() && !form.CheckVerify->isHidden();
    return page;
}

std::optional<int> stcPulseMs(const IspPageChoice& page) {
    bool ok = false;
    const int ms = page.pulseText.toInt(&ok);
    return ok ? std::optional(ms) : std::nullopt;
}

core::DownloadRequest ispDownloadRequest(const IspPageChoice& page) {
    core::DownloadChoices choices;
    choices.device = page.device;
    choices.firmwarePath = page.firmwarePath;
    choices.resetPulse = page.resetPulse;
    choices.verify = page.verify;
    if (page.device)
        for (const FamilyChoices& row : kFamilyChoices)
            if (row.family == page.device->family) row.add(page, choices);
    core::DownloadRequest request = core::buildDownloadRequest(choices);
    request.portPath = platform::portName(page.portIndex);
    return request;
}
