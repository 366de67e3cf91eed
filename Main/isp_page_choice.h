#pragma once
// What the ISP page says about a download, read once as "下载" is pressed, and the
// DownloadRequest each family makes of it. The page's line settings (ComboBox2 to ComboBox5)
// are the user's to see; the request carries its own rate and port, which the window's port
// applies as it opens.

#include "download_engine.h"

#include <QString>
#include <optional>

class TMainForm;

struct IspPageChoice {
    const devices::Device* device = nullptr; // MCUType; nothing when no item is chosen
    QString firmwarePath;                    // Edit2
    int portIndex = 0;                       // ComboBox1; no selection counts as COM1
    int baudIndex = 0;                       // ComboBox2, after the family's limits
    bool resetPulse = false;                 // CheckBox2 "自动复位"
    QString timeText;                        // Edit3: LPC2000 wait factor, STC search time
    QString pulseText;                       // Edit4: STC reset pulse in ms
    bool sixT = false;                       // BitBtn7 shows "6T"
    QString ircText;                         // EditIRC: STC15/STC8 trim frequency in MHz
    bool verify = false;                     // CheckVerify ticked and shown
};

IspPageChoice readIspPage(const TMainForm& form);

// The STC reset pulse of the page in ms; none when Edit4 holds no whole number.
std::optional<int> stcPulseMs(const IspPageChoice& page);

// The request for the page's device, through the builder the command line shares. The STC
// reset pulse is left at its default when Edit4 holds no number: the STC download refuses
// that itself, after its file check. The DTR/RTS settings are not applied here.
core::DownloadRequest ispDownloadRequest(const IspPageChoice& page);
