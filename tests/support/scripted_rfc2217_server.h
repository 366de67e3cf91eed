#pragma once
// A small RFC 2217 server on 127.0.0.1 for tests, with its own reading of the telnet stream
// (not the product's): it takes one connection and behaves as told, well or badly.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace testing_support {

struct ScriptedServerBehaviour {
    bool answerNegotiation = true;            // false: reads everything and never says a word
    bool refuseComPort = false;               // answers WILL COM-PORT-OPTION with DONT
    bool refuseBinary = false;                // answers DO BINARY with WONT
    bool answerSettings = true;               // confirms SET-BAUDRATE/DATASIZE/PARITY/STOPSIZE
    std::optional<std::uint8_t> parityAnswer; // confirms SET-PARITY with this value instead
    long dropAfterDataBytes = -1;  // closes the connection once this many data bytes came
    bool echoData = false;         // sends every data byte back, escaped
    bool rawEcho = false;          // sends every wire byte back as it came (a raw TCP port)
    QByteArray sendWhenNegotiated; // raw wire bytes sent once the option is agreed
    QString relayDevice;           // a device (a simulator's pseudo-terminal) whose data is relayed
};

class ScriptedRfc2217Server {
public:
    explicit ScriptedRfc2217Server(ScriptedServerBehaviour behaviour);
    ~ScriptedRfc2217Server();
    ScriptedRfc2217Server(const ScriptedRfc2217Server&) = delete;
    ScriptedRfc2217Server& operator=(const ScriptedRfc2217Server&) = delete;

    std::uint16_t port() const { return port_; }
    QByteArray url() const;

    // What came from the client: the raw wire bytes, the data bytes after unescaping, and
    // each serial-port sub-negotiation (command byte first).
    QByteArray wire() const;
    QByteArray data() const;
    std::vector<QByteArray> comPortCommands() const;
    bool connected() const { return connected_.load(); }

private:
    void run();
    void serve(int fd);
    void consume(int fd, const char* bytes, long count);
    void sendRaw(int fd, const QByteArray& bytes);
    void takeData(int fd, std::uint8_t byte);
    void relayFromDevice(int fd);

    ScriptedServerBehaviour behaviour_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::thread thread_;

    mutable QMutex mutex_;
    QByteArray wire_, data_;
    std::vector<QByteArray> commands_;

    // Reading state, on the server thread only.
    enum class State { Data, Command, Option, Sub, SubIac };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    QByteArray sub_;
    bool negotiated_ = false;
    bool dropped_ = false;
    int deviceFd_ = -1;
};

} // namespace testing_support
