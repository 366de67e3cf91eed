#pragma once
// One family's download in the window: the window's download controller (window_download.h)
// reads the ISP page, builds the request and hands it over here; the family starts its
// engine on its port and reports through the window's one reporter.

#include "download_engine.h"
#include "isp_page_choice.h"

#include <QString>

class WindowReporter;

// A download as the controller hands it over.
struct WindowDownloadRun {
    IspPageChoice page;
    core::DownloadRequest request; // the window's DTR/RTS settings applied
    // Why those settings forbid the download (a step that is no step); empty when they do
    // not. Each family tells it at the point where it always has.
    QString lineRefusal;
};

class FamilyDownload {
public:
    virtual ~FamilyDownload() = default;
    // Starts the download and returns; the engine goes on with the event loop.
    virtual void start(const WindowDownloadRun& run, WindowReporter& reporter) = 0;
    // Whether the download start() began still runs on the event loop.
    virtual bool downloadRunning() const { return false; }
};
