#pragma once
// A pseudo-terminal pair that stands for a serial cable: the program opens the device end
// (slavePath) as its port, a simulator or test holds the controller end.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace platform {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const QString& slavePath() const { return slavePath_; }

    // Line settings the program set on its end, as the kernel keeps them
    // (a pseudo-terminal keeps the baud rate and stop bits, not parity).
    std::uint32_t slaveBaud() const;
    bool slaveTwoStopBits() const;

    // Writes to the program's end of the line.
    bool send(const QByteArray& bytes);
    // Reads what the program wrote, waiting up to `timeoutMs` in all for `count` bytes
    // (count < 0: whatever arrives within the time).
    QByteArray receive(int count, int timeoutMs);
    // Closes the controller end: to the program the device has gone.
    void hangUp();

private:
    int master_ = -1;
    int holdSlave_ = -1;
    QString slavePath_;
};

} // namespace platform
