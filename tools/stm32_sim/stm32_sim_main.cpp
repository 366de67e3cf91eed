// stm32_sim: plays an STM32 USART boot loader on a pseudo-terminal so the download can be
// tried without a board. It prints the device path to open as the serial port, then serves
// until interrupted; the flash is written to --flash-file whenever the line goes quiet.

#include "stm32_sim_core.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <unistd.h>

// Runs the boot-loader simulator on a pseudo-terminal: command-line options are parsed into a
// stm32sim::Options, then a pty master is created (or an inherited one adopted), and a
// stm32sim::Simulator is started on that master fd. The order in main matters: SIGINT and SIGTERM
// are blocked before the simulator starts, the device path is printed only once it is serving, and
// the main thread then sleeps in sigwait until one of those signals arrives. Only then are the
// simulator and the held device end shut down. ioctl is declared here by hand because the code
// uses termios2 from the kernel's asm headers, which clash with the libc termios declarations.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

// Prints the help text to stdout. It is shown both for --help, which exits 0, and for an
// unrecognised option, which exits 2.
void usage() {
    std::puts(
        "usage: stm32_sim [options]\n"
        "  --part HEX            play this part of the part table by its product ID (default\n"
        "                        414, an STM32F10x high density); --list-parts shows them\n"
        "  --product-id HEX      the same\n"
        "  --list-parts          print the parts that can be played\n"
        "  --flash-kb N          flash size in KB (default: the part's largest)\n"
        "  --fill HEX            flash content at start (default: erased, FF or 00 on L0/L1)\n"
        "  --read-protected      read-out protection set: reads, writes and erases refused\n"
        "  --flash-and-ram-only  refuse reads of anything but flash and RAM (the size word too)\n"
        "  --clone               play the compatible chip answering the part's ID (440: PY32F0xx;\n"
        "                        410, 414, 430: GD32) instead of the ST part\n"
        "                        until Readout Unprotect (which erases the chip)\n"
        "  --flash-file PATH     write the flash to PATH\n"
        "  --master-fd N         serve on this inherited pty master instead of a new pty\n"
        "  --fault KIND          nack | silence | garbage | hangup\n"
        "  --fault-at-answer N   ... at answer point N (0 = the answer to the sync byte)\n"
        "  --fault-at-command N  ... at the acknowledgement of the Nth command\n"
        "  --fault-command HEX   ... at the acknowledgement of the first command with this code\n"
        "  --nack-at-command N   short for --fault nack --fault-at-command N\n"
        "  --corrupt-byte N      store the byte written at flash offset N with a bit flipped\n"
        "  --sync-glitch         answer the sync byte with 00 79\n"
        "  --stays-synchronised  no reset between runs: a later 0x7F is taken as a command\n"
        "  --split               send answers in random pieces with random pauses\n"
        "  --split-delay MS      longest pause between pieces (default 12)\n"
        "  --seed N              seed of the random choices\n"
        "  --wire-time           hold every byte for its wire time at the line's baud rate\n"
        "  --page-erase-ms MS    time one page or sector erase takes (default 0)\n"
        "  --datasheet-timings   erase and program as long as the part's data sheet says\n"
        "                        (typical times; on the F10x 20 ms a page, 52.5 us a\n"
        "                        half-word)");
}

// Prints one line per entry of the part table. %03X pads the product ID to three hex digits, so
// 0x414 prints as "414" and 0x10 as "010".
void listParts() {
    for (const devices::Stm32Part& part : devices::stm32Parts())
        std::printf("%03X  %-4s %-32s %5u KB  Erase 0x%02X, writes of %u bytes\n",
                    unsigned(part.productId), part.series, part.name, unsigned(part.maxFlashKb),
                    unsigned(part.eraseCommand), unsigned(part.writeGranularity));
}

// Matching is exact and case-sensitive. An unknown name ends the program with status 2, the same
// status as a bad option, so this function returns only one of the four kinds.
stm32sim::Fault faultNamed(const char* name) {
    const std::string s = name;
    if (s == "nack") return stm32sim::Fault::Nack;
    if (s == "silence") return stm32sim::Fault::Silence;
    if (s == "garbage") return stm32sim::Fault::Garbage;
    if (s == "hangup") return stm32sim::Fault::HangUp;
    std::fprintf(stderr, "unknown fault kind: %s\n", name);
    std::exit(2);
}

// Returns the master fd and fills path with the device name, or returns -1 if creating, granting,
// unlocking or naming the pty fails. If the device end cannot be opened, holdSlave stays negative
// but the master is still returned.
int openPty(int& holdSlave, std::string& path) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) return -1;
    path = name;
    // Holding the device end open keeps the pair usable between the program's opens.
    holdSlave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Uses the termios2 ioctls to put the line in raw mode. Clearing the input, output and local
    // flags turns off echo, line editing and CR/NL translation, and the control flags become 8
    // data bits, no parity, receiver on and modem lines ignored. A failure here is ignored.
    struct termios2 tio {};
    if (holdSlave >= 0 && ::ioctl(holdSlave, TCGETS2, &tio) == 0) {
        tio.c_iflag = tio.c_oflag = tio.c_lflag = 0;
        tio.c_cflag = (tio.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8 | CREAD | CLOCAL;
        ::ioctl(holdSlave, TCSETS2, &tio);
    }
    return master;
}

} // namespace

int main(int argc, char** argv) {
    stm32sim::Options options;
    int masterFd = -1;
    // The values start at 1000 so they cannot equal a short-option character. Since the
    // short-option string is empty, getopt_long returns only these values, or '?' for an unknown
    // option or a missing argument.
    enum {
        kFlashKb = 1000,
        kProductId,
        kListParts,
        kReadProtected,
        kFlashAndRamOnly,
        kClone,
        kFill,
        kFlashFile,
        kMasterFd,
        kFault,
        kFaultAtAnswer,
        kFaultAtCommand,
        kFaultCommand,
        kNackAtCommand,
        kCorruptByte,
        kSyncGlitch,
        kSplit,
        kSplitDelay,
        kSeed,
        kWireTime,
        kStaysSynchronised,
        kPageErase,
        kDatasheetTimings,
        kHelp
    };
    // --part and --product-id map to the same value, so the two are interchangeable.
    static const option longOptions[] = {
        {"flash-kb", required_argument, nullptr, kFlashKb},
        {"product-id", required_argument, nullptr, kProductId},
        {"part", required_argument, nullptr, kProductId},
        {"list-parts", no_argument, nullptr, kListParts},
        {"read-protected", no_argument, nullptr, kReadProtected},
        {"flash-and-ram-only", no_argument, nullptr, kFlashAndRamOnly},
        {"clone", no_argument, nullptr, kClone},
        {"fill", required_argument, nullptr, kFill},
        {"flash-file", required_argument, nullptr, kFlashFile},
        {"master-fd", required_argument, nullptr, kMasterFd},
        {"fault", required_argument, nullptr, kFault},
        {"fault-at-answer", required_argument, nullptr, kFaultAtAnswer},
        {"fault-at-command", required_argument, nullptr, kFaultAtCommand},
        {"fault-command", required_argument, nullptr, kFaultCommand},
        {"nack-at-command", required_argument, nullptr, kNackAtCommand},
        {"corrupt-byte", required_argument, nullptr, kCorruptByte},
        {"sync-glitch", no_argument, nullptr, kSyncGlitch},
        {"stays-synchronised", no_argument, nullptr, kStaysSynchronised},
        {"split", no_argument, nullptr, kSplit},
        {"split-delay", required_argument, nullptr, kSplitDelay},
        {"seed", required_argument, nullptr, kSeed},
        {"wire-time", no_argument, nullptr, kWireTime},
        {"page-erase-ms", required_argument, nullptr, kPageErase},
        {"datasheet-timings", no_argument, nullptr, kDatasheetTimings},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
        case kFlashKb:
            // Text without digits parses as 0.
            options.flashKb = std::uint32_t(std::strtoul(optarg, nullptr, 10));
            break;
        case kProductId:
            // Parsed as hex, so "414" becomes 0x414. Anything wider than 16 bits is truncated.
            options.productId = std::uint16_t(std::strtoul(optarg, nullptr, 16));
            break;
        // Listing and help exit at once, so no other option given with them has any effect.
        case kListParts:
            listParts();
            return 0;
        case kReadProtected:
            options.readProtected = true;
            break;
        case kFlashAndRamOnly:
            options.mapsOnlyFlashAndRam = true;
            break;
        case kClone:
            options.playsClone = true;
            break;
        case kFill:
            // Parsed as hex and cut to 8 bits, so "1FF" gives 0xFF.
            options.initialFill = std::uint8_t(std::strtoul(optarg, nullptr, 16));
            break;
        case kFlashFile:
            options.flashFile = optarg;
            break;
        case kMasterFd:
            masterFd = std::atoi(optarg);
            break;
        case kFault:
            options.fault = faultNamed(optarg);
            break;
        case kFaultAtAnswer:
            options.faultAtAnswer = std::atoi(optarg);
            break;
        case kFaultAtCommand:
            options.faultAtCommand = std::atoi(optarg);
            break;
        case kFaultCommand:
            options.faultCommandCode = int(std::strtol(optarg, nullptr, 16));
            break;
        // This sets both the kind and the command number. A later --fault or --fault-at-command
        // overrides either part, because the last option given wins.
        case kNackAtCommand:
            options.fault = stm32sim::Fault::Nack;
            options.faultAtCommand = std::atoi(optarg);
            break;
        case kCorruptByte:
            // Base 0 accepts C-style prefixes: "0x100" gives 256 and "010" gives 8.
            options.corruptFlashOffset = int(std::strtol(optarg, nullptr, 0));
            break;
        case kSyncGlitch:
            options.syncGlitch = true;
            break;
        case kStaysSynchronised:
            options.staysSynchronised = true;
            break;
        case kSplit:
            options.splitAnswers = true;
            break;
        case kSplitDelay:
            options.maxSplitDelayMs = std::atoi(optarg);
            break;
        case kSeed:
            options.seed = unsigned(std::strtoul(optarg, nullptr, 10));
            break;
        case kWireTime:
            options.holdWireTime = true;
            break;
        case kPageErase:
            options.pageEraseMs = std::atoi(optarg);
            break;
        case kDatasheetTimings:
            // Applied at the moment the option is met. A --page-erase-ms given after it still sets
            // pageEraseMs afterwards.
            stm32sim::useDatasheetTimings(options);
            break;
        case kHelp:
            usage();
            return 0;
        default:
            usage();
            return 2;
        }
    }

    int holdSlave = -1;
    std::string path;
    // An inherited master is used as given. If ptsname_r fails on it, path stays empty and an
    // empty line is printed.
    if (masterFd < 0) {
        masterFd = openPty(holdSlave, path);
        if (masterFd < 0) {
            std::perror("stm32_sim: cannot create a pseudo-terminal");
            return 1;
        }
    } else {
        char name[128] = {};
        if (::ptsname_r(masterFd, name, sizeof name) == 0) path = name;
    }

    // Blocked before the simulator starts, so any thread it creates inherits the mask. The signals
    // then reach only the sigwait below instead of killing the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    stm32sim::Simulator sim(options, masterFd);
    sim.start();
    // The path is printed after start, so a client that opens it as soon as it reads the line
    // finds the simulator already serving. The flush is needed because stdout to a pipe is
    // block-buffered, and without it the reader would wait.
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    int received = 0;
    // Returns once SIGINT or SIGTERM is pending. Which of the two arrived is not used.
    sigwait(&signals, &received);
    sim.stop();
    // Only a pty this process created has a held device end. With --master-fd, holdSlave is still
    // -1 here.
    if (holdSlave >= 0) ::close(holdSlave);
    return 0;
}
