#pragma once
// A transport that passes everything through to another and lets one watcher see it all:
// what is opened, written, received, and done to the modem lines. The download's trace and
// the record of what the chip said before it connected both hang on it.
//
// Received bytes are taken from the inner line the moment it announces them, so their time
// is the time they arrived, and announced again unchanged.

#include "transport.h"

namespace core {

class LineWatcher {
public:
    virtual ~LineWatcher() = default;
    virtual void opened(const QString& port, const platform::LineSettings& settings) = 0;
    virtual void closed() = 0;
    virtual void sent(const QByteArray& bytes) = 0;
    virtual void received(const QByteArray& bytes) = 0;
    virtual void modemLine(platform::ModemLine line, bool raised) = 0;
    virtual void baudRate(std::uint32_t baud) = 0;
    virtual void parity(platform::Parity parity) = 0;
    virtual void purged(bool input, bool output) = 0;
};

class WatchedTransport final : public Transport {
    Q_OBJECT
public:
    explicit WatchedTransport(LineWatcher& watcher, QObject* parent = nullptr);
    ~WatchedTransport() override;

    // The line everything goes to; set before open().
    void attach(Transport& inner);
    Transport* inner() const { return inner_; }

    bool open(const QString& port, const platform::LineSettings& settings,
              QString* errorText = nullptr) override;
    void close() override;
    bool isOpen() const override { return inner_ && inner_->isOpen(); }
    platform::LineSettings settings() const override;
    std::int64_t write(const QByteArray& bytes) override;
    QByteArray takeReceived() override;
    qsizetype receivedCount() const override { return received_.size(); }
    bool setModemLine(platform::ModemLine line, bool raised) override;
    bool setBaudRate(std::uint32_t baud) override;
    bool setParity(platform::Parity parity) override;
    int queuedOutput() const override { return inner_ ? inner_->queuedOutput() : -1; }
    bool purge(bool input, bool output) override;

private:
    void takeFromInner();

    LineWatcher& watcher_;
    Transport* inner_ = nullptr;
    QByteArray received_;
    QMetaObject::Connection arrived_;
    QMetaObject::Connection failed_;
};

} // namespace core
