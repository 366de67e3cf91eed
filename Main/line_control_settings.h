#pragma once
// The window's DTR/RTS choices, kept in the settings file beside the other values and read
// at each download: EntrySequence and ExitSequence (text), SwapLines, InvertLines,
// GoAfterWrite and TraceDownloads (Booleans). With none of them present the downloads run
// exactly as they always did: the family's own pulse when "自动复位" is ticked, the family's
// own closing step, no trace.

#include "download_engine.h"

#include <QString>

namespace platform {
class SettingsStore;
}

struct LineControlSettings {
    QString entrySequence; // empty: the family's pulse
    QString exitSequence;  // empty: the family's closing step; "none": no exit step
    bool swapLines = false;
    bool invertLines = false;
    bool goAfterWrite = false;
    bool traceDownloads = false;

    static LineControlSettings read(const platform::SettingsStore& store);
    // Reads the settings file of this user.
    static LineControlSettings load();
    void write(platform::SettingsStore& store) const;
    // Writes into the settings file of this user.
    void save() const;

    // Fills `request` (whose reset.pulse says whether "自动复位" is ticked). Empty when all
    // is well, else why the download must not start (a step of a sequence that is no step).
    QString applyTo(core::DownloadRequest& request) const;
};

// Where the window's trace of a download goes: a new file in the user's data folder.
QString newDownloadTracePath();
