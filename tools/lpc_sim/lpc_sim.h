#pragma once
// A simulated LPC ISP boot loader on a pseudo-terminal: autobaud with "?", the
// "Synchronized" handshake, the crystal frequency, then the ISP commands U, A, J, K, P, E,
// W (UU-encoded lines with checksum lines, or raw bytes on the LPC8xx), C, R and G, with the
// chip's return codes. It plays the LPC2000 parts of the classic table and, chosen by name
// or part ID, the LPC1768, LPC1769, LPC1343, LPC1114, LPC812 and LPC2148 with their own
// sectors, RAM and copy sizes. It can inject faults, split its answers into random pieces
// and hold every byte for its time on the wire at the baud rate the program set.

#include "pty.h"
#include "pty_sessions.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace lpcsim {

enum class Fault { None, Nack, Silence, Garbage, HangUp };

// A part the simulator plays with a layout of its own (the sources each figure rests on are
// named at the table in lpc_sim_parts.cpp).
struct PartModel {
    const char* name;
    std::vector<std::uint32_t> ids;         // the first is what "J" answers by default
    std::vector<std::uint32_t> sectorBytes; // each sector's size, sector 0 first
    std::uint32_t ramBase, ramSize;
    std::uint32_t loaderRamEnd;           // RAM below this is the loader's
    std::uint32_t loaderTopBytes;         // and so are the top bytes of RAM
    std::vector<std::uint32_t> copySizes; // the counts C takes
    std::uint32_t copyAlign;              // C's flash address is a multiple of this
    bool rawData;                         // W and R carry raw bytes, no checksum lines
    bool cortexM;                         // W and R refuse with ADDR_ERROR/ADDR_NOT_MAPPED
    std::uint32_t bootRomShadow;          // flash bytes R shows as the boot ROM
    int eraseMs;                          // data sheet: one erase command
    double copyMsPer256;                  // data sheet: programming 256 bytes
};

// The part that answers `partId` (decimal text); nullptr for the classic LPC2000 parts and
// any ID outside the table.
const PartModel* partModel(const QByteArray& partId);
// The decimal part ID for a part name ("LPC1768", any case) or for digits; empty when the
// text is neither.
QByteArray partIdFor(const QByteArray& nameOrId);

struct Options {
    QByteArray partId = "196387"; // decimal text sent for "J"
    // Answered lines are numbered from 1 ("Synchronized" is 1, the crystal 2, ...); the
    // answer to "?" is number 0. The fault hits answers faultAt .. faultAt+faultCount-1
    // (faultCount < 0: every answer from faultAt on).
    Fault fault = Fault::None;
    int faultAt = 1;
    int faultCount = 1;
    int errorCode = 1;  // the return code a Nack gives a command
    bool split = false; // answers in random pieces with random pauses
    unsigned seed = 1;
    int splitMaxDelayMs = 4;
    int linePauseMs = 0;              // > 0: the lines of one answer leave with this pause between
    bool wireTime = false;            // hold each byte for 10 bit times at the line's baud rate
    int eraseMs = 0;                  // time one erase command takes
    double copyMsPer256 = 0;          // time programming 256 bytes of flash takes
    std::uint8_t initialFlash = 0xA5; // an old program: nothing is writable before erase
    QByteArray initialProgram;        // laid over initialFlash from address 0, when set
    QString flashFile;                // written after every erase and copy when set
    int corruptFlashOffset = -1;      // >= 0: the byte copied to this offset keeps a bit flipped
    // The device serial number "N" answers on the Cortex-M parts (the ARM7 loaders lack "N").
    std::array<std::uint32_t, 4> serialWords = {0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0x4B5A6978u};
};

// The flash timings of the part's data sheet: for the LPC213x a sector or the whole chip
// erased in 400 ms, 256 bytes programmed in 1 ms; the parts of the table their own.
void useDatasheetTimings(Options& options);

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool start();
    void stop();

    QString slavePath() const { return pty_.slavePath(); }
    std::uint32_t lineBaud() const { return pty_.slaveBaud(); }

    std::vector<std::uint8_t> flash() const;
    std::size_t flashSize() const;
    // What a reset would do: the boot loader starts the user code only when the eight
    // exception vectors sum to zero.
    bool userCodeValid() const;
    bool hungUp() const { return hungUp_; }
    // Command lines received (data and checksum lines not included).
    std::vector<QByteArray> commands() const;
    int erases() const;
    // Bytes the simulator read from and wrote to the line.
    std::uint64_t bytesIn() const { return bytesIn_; }
    std::uint64_t bytesOut() const { return bytesOut_; }
    // Time spent erasing and programming flash.
    std::uint64_t chipBusyUs() const { return chipBusyUs_; }
    // Processor time of the simulator's own thread, known once it has stopped.
    std::uint64_t threadCpuUs() const { return threadCpuUs_; }

private:
    enum class Mode { NotSynced, AwaitSync, AwaitCrystal, Command, Data, RawData };

    void run();
    // A new session: the host reset the chip into its boot loader, which starts afresh
    // with the flash as it was.
    void restartBootLoader();
    void feed(char byte);
    void handleLine(QByteArray line);
    void handleCommand(const QByteArray& line, const QByteArray& echo);
    void handleDataLine(const QByteArray& line);
    Fault takeFault(); // for the answer about to be given
    void send(const QByteArray& bytes);
    void sendPiece(const QByteArray& bytes);
    void hangUp();
    void busyFor(double ms); // the chip works on its flash
    void saveFlash();
    int sectorOf(std::uint32_t address) const; // -1 if outside the flash
    void handleWrite(const std::vector<std::uint32_t>& n, const QByteArray& echo);
    void handleRead(const std::vector<std::uint32_t>& n, const QByteArray& echo);
    void takeRawByte(char byte);
    int writeRefusal(std::uint32_t address, std::uint32_t count) const; // 0: may be written
    bool copySizeTaken(std::uint32_t count) const;

    Options options_;
    const PartModel* model_ = nullptr; // nullptr: a classic LPC2000 part
    std::uint32_t ramBase_ = 0, ramSize_ = 0;
    platform::PtyPair pty_;
    platform::PtySessions sessions_{pty_.slavePath()};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<std::uint64_t> bytesIn_{0}, bytesOut_{0};
    std::atomic<std::uint64_t> chipBusyUs_{0}, threadCpuUs_{0};
    std::mt19937 random_;

    // Chip state (sim thread; flash and log also read by tests under the mutex)
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint32_t> sectorStart_; // one more entry than sectors: the end
    std::vector<std::uint8_t> ram_;
    std::vector<QByteArray> commands_;
    int erases_ = 0;

    Mode mode_ = Mode::NotSynced;
    QByteArray lineBuffer_;
    bool echo_ = true;
    bool unlocked_ = false;
    int preparedFirst_ = -1, preparedLast_ = -1;
    int answers_ = 0;

    // Write-to-RAM transfer in progress
    std::uint32_t writeAt_ = 0, writeCount_ = 0, written_ = 0, groupStart_ = 0;
    std::uint32_t groupSum_ = 0;
    int groupLines_ = 0;
    bool expectChecksum_ = false;

    // Read answer in progress: its groups of up to 20 lines, each with its checksum line,
    // sent one at a time as the host answers the last with "OK" (or "RESEND")
    std::vector<QByteArray> readGroups_;
    std::size_t readGroup_ = 0;

    double rxReadyAtMs_ = 0;
    double txFreeAtMs_ = 0; // when the last byte sent has finished crossing the line
};

} // namespace lpcsim
