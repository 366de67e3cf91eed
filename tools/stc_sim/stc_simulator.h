#pragma once
// A simulated STC boot loader (STC89, STC12, STC15, STC8) on a pseudo-terminal: the chip's
// side of the ISP exchange, written from the chip's point of view and independent of the
// program's own tables.
// It runs on its own thread; tests use it in-process, the stc_sim program from a shell.

#include "pty.h"
#include "pty_sessions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace stcsim {

// Where in the exchange a fault strikes. Rate and Ping are steps of the newer loader only.
// The STC12 takes Sync (status), Control (its 50 handshake), Baud1 (the 8F test), Baud2
// (the 8E switch), Erase, Block, Final (its 69 frame) and Option (8D).
enum class Step {
    None,
    Sync,
    Baud1,
    Baud2,
    Control,
    Erase,
    Block,
    Option,
    Final,
    Rate,
    Ping,
    Trim, // the STC15 and STC8: a trim round's answer
};
// Negative: the step is answered, but not with its positive answer (the newer loader: with
// another command byte). BadChecksum (the newer loader): the answer's two-byte checksum is
// off by one; at Sync, the first status frame only.
enum class Fault { None, Silent, HangUp, Garbage, RejectBlock, Negative, BadChecksum };

struct Options {
    QByteArray modelBytes = QByteArray::fromHex("F00282"); // STC89C52RC
    double crystalHz = 11059200.0;                         // also the STC12's crystal
    int clockCount = -1;     // measured count at 1200 baud; -1: from the crystal
    int statusLength = 0x1C; // length field of the status frame, counted from its 0x68
    // The status frame goes out without the frame start 46 B9, as recorded chips send it;
    // some boot loaders put it in front. Every later answer carries it.
    bool statusFrameStart = false;
    QByteArray statusFrameBytes; // when set, sent as the status frame exactly as given
    QByteArray beforeStatus;     // bytes the line carries just before the status frame
    std::uint8_t version = 0x43;
    char versionLetter = 'A';
    std::uint8_t clockMode = 0xFD; // FD: 12T; FC: 6T, counting twice as many cycles
    int flashBytes = 8 * 1024;
    bool wireTime = false;    // hold every byte for its time on the line
    int sectorEraseMs = 0;    // time erasing one 512-byte sector takes
    double byteProgramUs = 0; // time programming one byte of flash takes
    bool randomSplit = false; // after the connect phase, answers go out in random pieces
    int splitAfter = -1;      // every answer after the connect phase split after this byte
    int splitPauseMs = 150;   // pause between the pieces of a split answer
    unsigned seed = 1;
    Fault fault = Fault::None;
    Step faultStep = Step::None;
    int faultBlock = 0; // for Step::Block and Fault::RejectBlock: which block (0-based)
    QString flashFile;  // written when the end frame arrives and when the simulator stops
    // Plays the newer boot loader (7.x) instead: its status frame (the recorded one, with
    // this chip's clock count, clock mode and model, unless statusFrameBytes is given), even
    // parity after it, its own frames and answers. The clock count is taken at whatever
    // rate the 0x7F bytes come; a given status frame tells the crystal by its count.
    bool newerLoader = false;
    // Plays the boot loader of an STC12, STC15 or STC8 model of modernParts() instead (by
    // name): its recorded status frame, even parity after it, the trim rounds answered with
    // counts of this chip's own RC oscillator, the rate switch, erase, blocks, finish, the
    // option block and the leaving frame. A given statusFrameBytes names the model by its
    // magic. The STC12 runs on crystalHz and is not trimmed: its status frame carries eight
    // counts of the 0x7F bytes at whatever rate they came; a given status frame tells the
    // crystal by its counts.
    QString modernPart;
    // The chip's RC oscillator runs this much faster (1.05) or slower (0.95) than the
    // nominal one at every setting: no two chips trim alike.
    double rcScale = 1.0;
    // The frequency the last trim stored, in Hz: negative, as the recorded frame says; 0,
    // never trimmed.
    double storedClockHz = -1;
};

// The STC12, STC15, STC8 and STC8G/STC8H parts the simulator plays, with the status frame
// recorded from a real chip of the same kind.
enum class ModernSeries { Stc12, Stc15, Stc8, Stc8dg };
struct ModernPart {
    const char* name;
    std::uint16_t magic;
    ModernSeries series;
    int codeBytes;
    int eepromBytes;
    const char* statusPayloadHex; // the recorded status payload of this part or its kind
};
const std::vector<ModernPart>& modernParts();
const ModernPart* modernPartNamed(const QString& name);
// The part the options play: by the magic of a given status frame, else by name (also
// when that frame's magic names no part).
const ModernPart* modernPartOf(const Options& options);

// The part each model signature stands for, with its flash size.
struct Part {
    const char* name;
    const char* modelHex;
    int flashBytes;
};
const std::vector<Part>& parts();

// The flash timings the simulator takes for the STC89 parts: 21 ms a 512-byte sector
// erased, 55 us a byte programmed.
void useDatasheetTimings(Options& options);

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool ok() const { return pty_.ok(); }
    QString devicePath() const { return pty_.slavePath(); }
    void start();
    void stop();

    // What the chip saw and holds.
    QByteArray flash() const;
    bool finished() const { return finished_.load(); }
    bool erased() const { return erased_.load(); }
    int blocksWritten() const { return blocksWritten_.load(); }
    QByteArray optionBytes() const;
    std::vector<std::uint32_t> baudsAnswered() const;
    // The STC15 and STC8: the frequency the program will run at, from the trim, range and
    // divider the option block stored and this chip's oscillator; 0 before any. And the
    // trim rounds answered.
    double userClockHz() const;
    // The STC12: the clock (Hz) its last option frame carried, as the host told it; 0
    // before any.
    double storedClockHz() const;
    int trimRounds() const { return trimRounds_.load(); }
    // The payloads of the trim challenges and of the rate frame the host sent in the latest
    // session, in order.
    QList<QByteArray> trimChallenges() const;
    QByteArray rateFramePayload() const;
    // The whole status frame the chip sent last, from its 46 B9.
    QByteArray lastStatusFrame() const;
    // Host frames received with a wrong checksum or at the wrong baud rate.
    int framesRejected() const { return framesRejected_.load(); }
    // Status frames sent (a chip sends it again to a host that goes on seeking).
    int statusFramesSent() const { return statusFramesSent_.load(); }
    // Wire time of every byte that crossed, at the rate it crossed at, by direction.
    std::int64_t wireToChipUs() const { return wireToChipUs_.load(); }
    std::int64_t wireFromChipUs() const { return wireFromChipUs_.load(); }
    // Time spent erasing and programming flash.
    std::int64_t chipBusyUs() const { return chipBusyUs_.load(); }
    // Processor time of the simulator's own thread, known once it has stopped.
    std::int64_t threadCpuUs() const { return threadCpuUs_.load(); }

private:
    struct Incoming {
        char byte;
        std::uint32_t baud;
        std::int64_t dueUs;        // when the byte has fully arrived
        bool sessionFirst = false; // the first byte after the program opened the line anew
    };
    void run();
    std::uint32_t hostBaud() const;
    void pumpInput(std::vector<Incoming>& pending, std::int64_t& lineFreeUs);
    void handleByte(char byte, std::uint32_t baud);
    void handleFrame(const QByteArray& frame, std::uint32_t baud);
    void answer(const QByteArray& payload);
    // The 46 B9 loaders' answer (newer STC89, STC12, STC15, STC8): a frame with a two-byte
    // checksum, spoilt by one when asked.
    void answerFramed(const QByteArray& payload, bool spoilChecksum = false);
    // Notes the rate an answer goes at. Read before the answer goes out: once its last byte
    // is on the wire the host may already have switched.
    void noteAnsweredAt(std::uint32_t baud);
    // The loader leaves for the new program: the flash is kept, and a later download begins
    // with a new connect.
    void leaveForProgram();
    // The boot loader as at power-on, waiting for sync bytes; the flash is kept.
    void restartBootLoader();
    // A new session on the line begins with `first`.
    void beginSession(char first);
    // The newer loader (stc_simulator_newer.cpp).
    void handleNewerFrame(const QByteArray& frame);
    void sendNewerStatus(std::uint32_t baud, bool spoilChecksum);
    QByteArray newerStatusFrame(std::uint32_t baud) const;
    void programNewerBlock(std::uint8_t command, const QByteArray& payload);
    // A fault other than BadChecksum that takes this exchange over (answered or not).
    bool newerFaultAt(Step step, int block = -1);
    // Whether this answer goes with a spoilt checksum.
    bool spoilAt(Step step, int block = -1) const;
    // A byte's time on the line: 10 bits, 11 with the newer loader's parity bit.
    std::int64_t byteTimeUs(std::uint32_t baud) const;
    void sendBytes(const QByteArray& bytes, bool split);
    bool waitForHostBaud(std::uint32_t baud, int timeoutMs);
    bool faultAt(Step step, int block = -1);
    void busyFor(std::int64_t us); // the chip works on its flash
    void writeFlashFile() const;
    QByteArray statusFrame() const;

    Options opt_;
    platform::PtyPair pty_;
    platform::PtySessions sessions_{pty_.slavePath()};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> erased_{false};
    std::atomic<int> blocksWritten_{0};
    std::atomic<int> framesRejected_{0};
    std::atomic<int> statusFramesSent_{0};
    std::atomic<int> trimRounds_{0};
    std::atomic<std::int64_t> wireToChipUs_{0}, wireFromChipUs_{0};
    std::atomic<std::int64_t> chipBusyUs_{0}, threadCpuUs_{0};
    mutable std::mutex mutex_;
    QByteArray flash_;
    QByteArray option_;
    std::vector<std::uint32_t> baudsAnswered_;

    // Chip state, touched by the simulator thread only.
    enum class Phase {
        Sync,
        AwaitBaud1,
        AwaitBaud2,
        Running,
        NewerAwaitRate,
        NewerRunning,
        ModernHandshake, // STC15/STC8: trim rounds and the rate frame, at the handshake rate;
                         // STC12: its handshake and rate frames
        ModernPulses,    // a trim challenge taken, counting its measuring pulses
        ModernRunning,   // at the transfer rate
        Dead
    };
    Phase phase_ = Phase::Sync;
    std::uint32_t listenBaud_ = 1200;
    std::uint32_t transferBaud_ = 0;
    int syncBytes_ = 0;
    QByteArray frame_;
    bool hungUp_ = false;
    unsigned random_ = 1;
    std::int64_t lastDueUs_ = 0; // when the last byte handled had crossed the line
    // The newer loader: the crystal behind its clock count, whether bytes carry a parity
    // bit, when its status frame was out, and 0x7F bytes heard after it.
    double chipHz_ = 0;
    bool parityBit_ = false;
    std::int64_t statusOutUs_ = 0;
    int resyncBytes_ = 0;
    bool statusSpoilt_ = false;
    // The STC15 and STC8 (stc_simulator_modern.cpp).
    void sendModernStatus(std::uint32_t baud);
    QByteArray modernStatusFrame(std::uint32_t baud) const;
    void handleModernFrame(const QByteArray& frame);
    void takePulse(std::uint32_t baud);
    void programModernBlock(std::uint8_t command, const QByteArray& payload);
    void takeModernOptions(const QByteArray& block);
    double rcHz(std::uint8_t trim, std::uint8_t range) const;
    // The STC12 (stc_simulator_stc12.cpp).
    QByteArray stc12StatusPayload(std::uint32_t baud) const;
    void takeStc12Status(std::uint32_t baud); // the status payload sent, at this rate
    void handleStc12Frame(const QByteArray& payload);
    // The 8F test or the 8E switch: answered at the rate BRT makes, once the host is there.
    bool stc12RateSwitch(const QByteArray& answer, std::uint8_t brt, Step step);
    void eraseStc12(const QByteArray& payload);
    void programStc12Block(const QByteArray& payload);
    void takeStc12Options(const QByteArray& payload);
    bool stc12Greeted_ = false; // its 50 handshake frame answered
    int stc12ErasedEnd_ = 0;    // flash erased from address 0 up to here
    double stc12ClockHz_ = 0;   // guarded by mutex_
    const ModernPart* modern_ = nullptr;
    QByteArray modernStatus_; // the status payload sent
    bool marked_ = false;     // 7.2 and later: frames carry 5A A5
    QByteArray trimChallenge_;
    int pulsesWanted_ = 0;
    int pulsesSeen_ = 0;
    bool eepromErased_ = false;
    double userHz_ = 0;                // guarded by mutex_
    QList<QByteArray> trimChallenges_; // guarded by mutex_
    QByteArray rateFramePayload_;      // guarded by mutex_
    // The frequency the last option block stored, for the next status frame; negative: none.
    double storedFromOptions_ = -1;
    QByteArray lastStatus_; // guarded by mutex_
};

} // namespace stcsim
