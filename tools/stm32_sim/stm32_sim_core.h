#pragma once
// A small STM32 USART boot loader, played on the controller end of a pseudo-terminal. It
// speaks the chip's side of the boot loader protocol (sync 0x7F, Get, Get Version, Get ID,
// Read Memory, Go, Write Memory, Erase or Extended Erase, Readout Protect and Unprotect) as
// the part of the part table (stm32_parts.h) chosen by its product ID, keeps a flash array
// cut into that part's pages or sectors, and can misbehave on request so the download
// procedure can be tried against negative answers, silence, garbage and a line that goes
// away. It runs on its own thread; tests may run it in-process.

#include "stm32_parts.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stm32sim {

enum class Fault { None, Nack, Silence, Garbage, HangUp };

struct Options {
    // The part played: its row of the part table gives the loader's version and commands,
    // the pages or sectors, the write unit and the erased value. An ID outside the table
    // plays an STM32F10x with 1 KB pages.
    std::uint16_t productId = 0x0414;      // answer to Get ID
    std::uint32_t flashKb = 0;             // the flash-size word (0: the part's largest flash)
    std::optional<std::uint16_t> sizeWord; // the size word read, when it lies (none: flashKb)
    // The chip is the clone that answers `productId` (stm32_clones.h: a PY32F0xx for 0x440, a
    // GD32 for 0x410, 0x414 and 0x430), not the ST part: its pages, size word and map.
    bool playsClone = false;
    std::uint8_t bootloaderVersion = 0;      // the version Get answers (0: the part's)
    std::optional<std::uint8_t> initialFill; // flash content at start (none: erased)
    // Read-out protection set: Read Memory, Write Memory, Erase and Go are refused until
    // Readout Unprotect has erased the chip.
    bool readProtected = false;
    // The loader reads nothing but flash and RAM (as the BlueNRG loaders do): its system
    // memory and option bytes, and with them the flash-size word, are refused too.
    bool mapsOnlyFlashAndRam = false;

    // Fault injection. Answer points are numbered from 0: the answer to the sync byte is 0,
    // then every point where the chip answers (command, address, count/data) in order.
    Fault fault = Fault::None;
    int faultAtAnswer = -1;    // fault at this answer point
    int faultAtCommand = -1;   // fault at the acknowledgement of the Nth command (from 1)
    int faultCommandCode = -1; // fault at the acknowledgement of the first command with this code

    // A flash cell that keeps a wrong value: the byte written at this offset from the start of
    // flash is stored with its lowest bit flipped, while the write is still acknowledged
    // (-1: every byte is stored as written). Only a read-back finds it.
    int corruptFlashOffset = -1;

    bool syncGlitch = false; // answers the sync with 0x00 before the ACK, as after a reset glitch
    // The board's reset is not wired to the adapter and BOOT0 is held: once synchronised the
    // loader stays so across runs, and a later 0x7F is the first byte of a command like any.
    bool staysSynchronised = false;

    // Delivery of answers.
    bool splitAnswers = false; // answers go out in random pieces with random pauses
    int maxSplitDelayMs = 12;
    unsigned seed = 1;
    bool holdWireTime = false; // every byte takes its wire time (8E1, 11 bits) at the line's rate

    int pageEraseMs = 0;          // time one page or sector erase takes (0: see below)
    double halfWordProgramUs = 0; // time programming one half-word of flash takes
    // Without the two above: erase and program as long as the part's data sheet says
    // (typical times); false: at once.
    bool datasheetTimings = false;

    std::string flashFile; // flash written here when idle and at stop (empty: not written)
};

// The flash timings of the part's data sheet (on the STM32F10x: 52.5 us to program a
// half-word and 20 ms to erase a page).
void useDatasheetTimings(Options& options);

// The row the simulator plays for `productId` (the F10x fallback when it is not in the
// table).
const devices::Stm32Part& partForProductId(std::uint16_t productId);
// Size of the first page or sector of the part, as the reference manual gives it.
std::uint32_t pageSizeForProductId(std::uint16_t productId);

struct WriteRecord {
    std::uint32_t address;
    std::uint8_t countByte;
};

struct Stats {
    std::uint64_t bytesIn = 0;          // bytes the chip received
    std::uint64_t bytesOut = 0;         // bytes the chip sent
    std::vector<std::uint8_t> commands; // command codes in order
    // Page lists as received after the command (count, numbers, checksum); Extended Erase
    // frames with their two-byte count and numbers.
    std::vector<std::vector<std::uint8_t>> eraseFrames;
    std::vector<std::uint32_t> erasedUnits; // every page or sector erased, in order
    std::vector<WriteRecord> writes;
    int nacks = 0;
    int syncs = 0;
    int unprotects = 0;            // Readout Unprotect carried out
    std::uint64_t chipBusyUs = 0;  // time spent erasing and programming flash
    std::uint64_t threadCpuUs = 0; // processor time of the simulator's own thread, once stopped
};

class Simulator {
public:
    // Plays the chip on `masterFd` (not owned unless `ownsFd`). `hangUp` is called when a
    // hang-up fault fires; by default the fd is closed.
    Simulator(Options options, int masterFd, std::function<void()> hangUp = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void start();
    void stop();
    bool running() const { return running_; }

    std::vector<std::uint8_t> flash() const;
    Stats stats() const;
    std::uint32_t pageSize() const { return devices::stm32UnitBytes(part_, 0); }
    const devices::Stm32Part& part() const { return part_; }
    bool readProtected() const { return readProtected_; }
    // Writes the flash to the file of the options now.
    bool saveFlash() const;

private:
    void run();
    bool readBytes(std::uint8_t* out, int count, int timeoutMs = -1);
    void send(const std::vector<std::uint8_t>& bytes);
    void busyFor(std::int64_t us); // the chip works on its flash
    double byteTimeUs() const;
    // Answers at the next answer point; false when the command must be aborted.
    bool answer(std::vector<std::uint8_t> bytes, bool commandAck = false, std::uint8_t code = 0);
    bool ack(bool commandAck = false, std::uint8_t code = 0) {
        return answer({0x79}, commandAck, code);
    }
    void nack();
    void serveCommand(std::uint8_t code);
    void cmdReadMemory();
    void cmdGo();
    void cmdWriteMemory();
    void cmdErase();
    void cmdExtendedErase();
    void cmdReadoutUnprotect();
    void cmdReadoutProtect();
    // Erases pages or sectors `units` (all inside the flash) and answers.
    void eraseUnits(const std::vector<std::uint32_t>& units);
    std::int64_t eraseUs(std::uint32_t unit) const;
    bool readAddress(std::uint32_t& address);
    bool inFlash(std::uint32_t address, std::uint32_t length) const;
    bool inRam(std::uint32_t address, std::uint32_t length) const;
    // Whether Read Memory answers bytes [address, address + length).
    bool mapped(std::uint32_t address, std::uint32_t length) const;
    void maybeFlush();

    Options options_;
    int fd_;
    std::function<void()> hangUp_;
    const devices::Stm32Part& part_;
    std::uint8_t erased_;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    bool dead_ = false; // hung up or stopped: nothing more is read or sent
    bool readProtected_ = false;
    bool resetAfterCommand_ = false; // the command ends with a system reset

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> ram_;
    Stats stats_;
    bool dirty_ = false;

    int answerIndex_ = 0;
    int commandIndex_ = 0;
    bool faultFired_ = false;
    bool silent_ = false;
    std::uint64_t rng_;
    std::int64_t rxClockUs_ = 0; // when the last received byte finished crossing the line
    std::int64_t readyUs_ = 0;   // when the chip is done with its flash
    std::int64_t txClockUs_ = 0; // when the last sent byte finished crossing the line
};

} // namespace stm32sim
