#pragma once
// The one reporter of the window's downloads: what an engine tells goes to status panel 0,
// Memo1 and the progress bar, and the end of a run gives the window back. The families keep
// their long-standing ways of showing a run as a row of ReportStyle; the STC download adds
// its own end (lamp, file controls, message boxes) through hooks.

#include "download_engine.h"

#include <functional>

class TMainForm;

struct ReportStyle {
    enum class Progress {
        Percent,    // the bar runs 0..100, whatever range an earlier download left
        ImageBytes, // the bar counts image bytes (its maximum is the image size)
        AsGiven,    // the value as reported, in the bar's present range
    };
    // False: only the hint to power the chip off and on reaches the status line (the STC
    // stage texts always stayed off it).
    bool allStatuses = true;
    // The first log line of a run replaces the output area instead of following it.
    bool firstLineReplacesOutput = false;
    Progress progress = Progress::Percent;
    // The port and rate lists are given back at the end (they were held while it ran).
    bool freesPortLists = false;
};

class WindowReporter final : public core::DownloadReporter {
public:
    explicit WindowReporter(TMainForm& form) : form_(form) {}

    // Called before each start.
    void beginRun(const ReportStyle& style);
    // The port of this run is open: from now on a port error ends it like any other end.
    void portOpened() { portOpened_ = true; }
    // The image bytes written so far, for ReportStyle::Progress::ImageBytes.
    std::function<int()> imagePosition;
    // A port that would not open: the window is as it was; this shows why (STC) or nothing.
    std::function<void(const QString& message)> portRefused;
    // The family's own part of an end, after the download button is given back and before a
    // successful run minimises the window.
    std::function<void(core::DownloadResult result)> familyEnd;

    void status(const QString& text) override;
    void logLine(const QString& line) override;
    void diagnosis(const QString& text) override { logLine(text); }
    void progress(int percent) override;
    void finished(core::DownloadResult result, const QString& message) override;

private:
    TMainForm& form_;
    ReportStyle style_;
    bool firstLine_ = false;
    bool portOpened_ = false;
};
