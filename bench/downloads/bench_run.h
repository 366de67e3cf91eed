#pragma once
// One measured download: how long it took from the click to its end, against the time its
// bytes need on the line (the busier direction, plus the chip's own flash time when the
// simulator takes it), and how much processor time the program spent meanwhile.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

struct Row {
    QString download;
    QString image;
    std::uint32_t baud = 0;
    double elapsedS = 0;
    double wireS = 0; // wire time of the busier direction
    double chipS = 0; // the simulated chip's erase and program time
    double cpuS = 0;  // processor time of the program, the simulator's own thread left out
    bool ok = false;
};

// Processor time of the whole process so far, ended threads included.
double processCpuSeconds();

// Runs the event loop (as the program does, waiting in poll) until `done` or the time-out.
bool runEventLoopUntil(const std::function<bool()>& done, int timeoutMs);

// With `flashTimes` the simulators take the chips' erase and program times.
Row runStm32(bool flashTimes);
// The same 64 KB through ser2net on the loopback address (RFC 2217), with or without
// ser2net's wait after each byte from the device. A row that failed when ser2net is missing.
Row runStm32Network(bool charDelay);
// 512 KB into an STM32F407 with the data sheet's sector erase times.
Row runStm32F4();
Row runLpc(int waitFactor, bool flashTimes);
// 256 KB into an LPC1768 at `baud` (57600 or 115200); its wire time is the stop-and-wait
// one: the bytes of both directions one after the other.
Row runLpc1768(std::uint32_t baud, bool flashTimes);
// The whole download and its upload phase.
std::vector<Row> runStc(bool flashTimes);
// The STC runs' image: a fixed pattern with no zero byte, and its Intel HEX file in `dir`.
QByteArray stcBenchImage(int bytes);
QString writeStcBenchHex(const QTemporaryDir& dir, const QByteArray& image);
// The STC15W4K56S4: the whole download with the trim, and its upload phase against the
// stop-and-wait wire time of its blocks.
std::vector<Row> runStc15(bool flashTimes);

} // namespace bench
