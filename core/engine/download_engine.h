#pragma once
// The shape every family's download engine has, so the window and the command-line flasher
// drive all of them the same way: start with a request, hear back through one reporter,
// cancel at any time. An engine speaks to the chip only through a core::Transport, never
// touches a widget and never blocks its thread waiting: it reacts to bytes arriving and to
// its own timers on the event loop.

#include "device_table.h"
#include "hex_records.h"
#include "image_patch.h"
#include "line_sequence.h"
#include "serial_line.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace core {

class Transport;

// How the board is put into its boot loader before the download.
struct ResetOptions {
    bool pulse = false; // an entry sequence runs; false: the user resets by hand
    int pulseMs = 100;  // length of the pulse in the family's own sequence
};

// The DTR/RTS wiring of the board, and how its program is started after the download.
struct LineControl {
    // With ResetOptions::pulse: the user's entry sequence in place of the family's.
    std::optional<LineSequence> entry;
    // After a successful download: none, the family's exit sequence (STM32: DTR raised, 5 ms,
    // RTS lowered; the others have none); an empty sequence drops it.
    std::optional<LineSequence> exit;
    bool swapLines = false;   // DTR and RTS exchanged in every sequence
    bool invertLines = false; // both lines' levels inverted (so is "lowered" at opening)
    // Start the program through the boot loader's Go command (STM32, LPC2000) after a
    // successful download; it then takes the place of the family's exit sequence.
    bool go = false;
};

// What a run does with the chip.
enum class DownloadOperation {
    Program,   // erase what the image needs, write it (and read it back when asked)
    EraseOnly, // erase the flash the user code may occupy, write nothing
    Read,      // read the flash out to DownloadRequest::readPath
};

struct DownloadRequest {
    const devices::Device* device = nullptr;
    QString firmwarePath; // the file to load, raw binary or Intel HEX by family
    // How to read firmwarePath: Auto goes by the name, and by the content for Intel HEX
    // under another name; Hex or Binary when the caller knows (a file from stdin).
    hexrecords::FileFormat firmwareFormat = hexrecords::FileFormat::Auto;
    std::vector<std::uint8_t> image; // or the image itself, when firmwarePath is empty
    QString portPath;                // the device path the transport opens
    std::uint32_t baud = 115200;     // the user's rate; each family keeps its own limits
    // The user named `baud` rather than leaving it to the family. The newer STC89 boot
    // loader then transfers at exactly that rate; otherwise at the fastest up to it that
    // suits the crystal.
    bool baudNamed = false;
    ResetOptions reset;
    LineControl lines;
    // LPC2000: wait after each data line, x 3 ms; none: the answering part's own default.
    std::optional<int> waitFactor;
    bool doubleSpeed = false;    // STC89: 6T (true) or 12T
    int connectLimitSeconds = 3; // STC89: how long to look for the chip
    // STC89: a chip whose status frame names another STC89 model than `device` is refused
    // before anything is erased (the command line, where the name is a promise). False: the
    // mismatch is logged and the download goes on when the image fits (the window, whose
    // STC89 items have always taken whichever STC89 answers).
    bool modelMustMatch = false;
    bool verify = false; // read the flash back after writing, where the chip can
    DownloadOperation operation = DownloadOperation::Program;
    // STM32: the flash address where a raw binary image begins (behind a boot loader of the
    // user's own); the flash before it is left as it is. None: the start of flash.
    std::optional<std::uint32_t> startAddress;
    // DownloadOperation::Read: where the bytes read go, and how many (none: the whole
    // flash the part has for user code).
    QString readPath;
    std::optional<std::uint32_t> readLength;
    // STM32: when the chip turns out read-protected, lift the protection (Readout
    // Unprotect), which erases the whole chip, and go on. False: say so and stop.
    bool unprotect = false;
    // STC15, STC8: the frequency to trim the internal RC oscillator to, in Hz. None: the
    // frequency the chip's last trim stored.
    std::optional<double> clockHz;
    // STC12, STC15, STC8: an EEPROM image to write behind the program (Intel HEX from
    // address 0, or raw binary); empty: none.
    QString eepromPath;
    // A raw trace of the line goes to this file (none: no trace).
    QString tracePath;
    // Program: asked once the chip has answered and before anything is erased, for bytes to
    // lay into this board's image (its serial number); none: the image as loaded. Returning
    // nullopt refuses the board with the reason given, the chip untouched.
    std::function<std::optional<ImagePatch>(QString* why)> imagePatch;
    // Read the chip's unique ID where the boot loader offers it (ChipIdentity::chipUid), as
    // an optional read: a refusal leaves it empty and the download goes on.
    bool readChipUid = false;
};

enum class DownloadResult {
    Programmed,   // the chip took the whole image (and matched it, when verified)
    ChipFailed,   // the chip refused, answered wrongly or went silent
    FileError,    // the firmware file is missing, unreadable, damaged or too large
    PortError,    // the port could not be opened or vanished
    Cancelled,    // cancel() was called
    VerifyFailed, // the image was written, but reading it back found a byte that differs
};

// What the chip told about itself, once it is known.
struct ChipIdentity {
    QString partId;            // as the family writes it: "0x0414", "196389", "F00282"
    QString partName;          // the part it stands for, when known
    QString bootLoaderVersion; // "2.2", "4.3A"
    // STC15, STC8: the frequency asked for and the one the trim reached, in Hz, once trimmed.
    std::optional<double> requestedClockHz = std::nullopt;
    std::optional<double> reachedClockHz = std::nullopt;
    // With DownloadRequest::readChipUid: the unique ID, hex, upper case, its bytes in the
    // order the chip's memory holds them; empty when the chip could not tell.
    QString chipUid = {};
};

// Everything an engine tells while it runs. The window shows these in its status line,
// output area and progress bar; the command line prints them.
class DownloadReporter {
public:
    virtual ~DownloadReporter() = default;
    virtual void status(const QString& text) = 0;  // the stage now running
    virtual void logLine(const QString& line) = 0; // a line for the log
    virtual void progress(int percent) = 0;        // 0 .. 100
    // The chip has identified itself (part and boot loader version).
    virtual void identified(const ChipIdentity& identity) { (void)identity; }
    // A line only for a detailed trace (each block's address and the like).
    virtual void traceLine(const QString& line) { (void)line; }
    // A status that changes with every block (the address being written): a status line
    // for a window, too many lines for a log.
    virtual void blockStatus(const QString& text) { status(text); }
    // Why the chip never connected and what to try: one more line after the failure.
    virtual void diagnosis(const QString& text) { (void)text; }
    // The step the download was at when the chip failed it, with the address written or read
    // where there is one: told just before finished(), for a report that names the step. The
    // window shows its status line instead.
    virtual void failedStep(const QString& step) { (void)step; }
    // The engine has ended, released the line, and will say nothing more.
    virtual void finished(DownloadResult result, const QString& message) = 0;
};

class DownloadEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DownloadEngine() override = default;

    // Begins the download and returns at once. The transport is opened by the engine with
    // the family's line settings and closed before finished() is reported.
    virtual void start(const DownloadRequest& request, Transport& transport,
                       DownloadReporter& reporter) = 0;
    // Stops at the next safe point: the line is released and finished(Cancelled, ...) is
    // reported. Does nothing when no download runs.
    virtual void cancel() = 0;
};

} // namespace core
