#pragma once
// A serial device opened for exclusive use, over POSIX termios.
// Everything the two serial drivers need from the operating system goes through here.

#include <QString>
#include <cstdint>
#include <memory>

namespace platform {

class NetworkLine;

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct LineSettings {
    std::uint32_t baud = 9600;
    int dataBits = 8; // 5..8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    bool rtsCtsFlowControl = false;
    bool xonXoffFlowControl = false;
    bool operator==(const LineSettings&) const = default;
};

enum class ModemLine { Dtr, Rts };

// Why a device could not be opened, in terms the user can act on.
enum class OpenFailureKind {
    None,
    NoDevice,         // no device path at all
    Missing,          // the path names nothing (adapter unplugged)
    PermissionDenied, // the user lacks the rights
    Busy,             // another program holds it
    Network,          // a network port could not be reached or refused the line
    Other,
};
struct OpenFailure {
    OpenFailureKind kind = OpenFailureKind::None;
    QString devicePath;
    int error = 0;  // errno of the failed call
    QString detail; // Network: why, naming the address
};

class SerialLine {
public:
    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the device for exclusive use; a second opener of the same device fails.
    // A name such as "rfc2217://HOST:PORT" or "socket://HOST:PORT" connects to a serial port
    // served over the network instead (see network_line.h).
    // On failure `errorText` (if given) receives a short English reason.
    bool open(const QString& devicePath, QString* errorText = nullptr);
    // Why the last open failed; kind None after a successful one.
    const OpenFailure& openFailure() const { return openFailure_; }
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const QString& devicePath() const { return path_; }
    int fd() const { return fd_; }
    // Whether the line is a network connection rather than a device.
    bool isNetwork() const { return network_ != nullptr; }
    // A network line: why it failed, naming its address; empty while it works, and always
    // empty for a device.
    QString failureReason() const;
    // Bytes a network line already holds for read(): its socket may not show them as readable.
    bool hasPendingInput() const;

    // Raw mode with the given line settings. Returns whether the device accepted them;
    // a pseudo-terminal, for instance, keeps the baud rate but drops parity silently.
    bool configure(const LineSettings& settings);
    // Raises (true) or lowers (false) a modem line. Devices without modem lines
    // (pseudo-terminals) refuse; the result tells, callers may ignore it.
    bool setModemLine(ModemLine line, bool raised);
    bool purge(bool input, bool output);
    // Bytes written but not yet sent; -1 when it cannot be told.
    int queuedOutput() const;
    // Bytes received and waiting; -1 when it cannot be told.
    int queuedInput() const;

    // Returns at once: the count read (0 when nothing is waiting), or -1 on a device error
    // (for instance the other end hung up or the adapter was unplugged).
    std::int64_t read(void* buffer, std::int64_t maxBytes);
    // Waits up to `timeoutMs` for input; true when something can be read or the line failed.
    bool waitReadable(int timeoutMs);
    // Writes all bytes, waiting while the device's queue is full. Gives up after `stallMs`
    // without progress and returns what was taken so far. Returns -1 on a device error
    // before anything was taken.
    std::int64_t write(const void* data, std::int64_t count, int stallMs = 4000);
    // Waits until the output queue has drained onto the line, at most `timeoutMs`.
    bool drain(int timeoutMs);

private:
    bool openNetwork(const QString& name, QString* errorText);

    int fd_ = -1;
    std::unique_ptr<NetworkLine> network_;
    QString path_;
    OpenFailure openFailure_;
};

// The baud rates offered by the port lists, in list order.
inline constexpr std::uint32_t kBaudRates[13] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                                 14400, 19200, 38400, 56000, 57600, 115200};

} // namespace platform
