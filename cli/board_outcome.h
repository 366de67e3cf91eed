#pragma once
// What happened on one board, for the summary and the exit status.

#include "download_engine.h"

#include <QString>
#include <optional>

namespace cli {

struct BoardOutcome {
    QString port;       // as the user named it
    QString devicePath; // what was opened; empty when the name means no device
    QString chip;       // the device's name
    core::DownloadOperation operation = core::DownloadOperation::Program;
    std::optional<core::DownloadResult> result; // none while running
    QString message; // the engine's last word, plus any reason the CLI could add
    QString stage;   // the stage running when it ended
    int percent = 0; // the last progress reported
    qint64 elapsedMs = 0;
    qint64 imageBytes = -1; // the image written, as its family reads it; -1: none
    QString imageSha256;    // its digest, lower-case hex
    std::optional<core::ChipIdentity> identity; // what the chip told about itself
    QString serialNumber; // the production record's number laid into this board's image
};

// Exit status of one board's result.
int exitCodeFor(core::DownloadResult result);
// The status of a whole run: an interruption outranks everything, then usage or file
// errors, port errors, chip failures; 0 only when every board was programmed.
int combinedExitCode(const std::vector<BoardOutcome>& boards, int interruptSignal);
// "programmed", "chip failed", "file error", "port error", "cancelled".
QString resultWord(core::DownloadResult result);

} // namespace cli
