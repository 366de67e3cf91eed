#pragma once
// The receive and transmit threads of TComm and what they share with it.

#include <QEvent>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class TComm;

namespace threadcomm_detail {

// One notification travelling from a thread to the UI thread. A data event owns its
// buffer until the UI thread has run the handler.
class CommEvent : public QEvent {
public:
    static QEvent::Type eventType();
    CommEvent(int code_, std::uint32_t count_, std::uint32_t value_, std::unique_ptr<char[]> data_)
        : QEvent(eventType()), code(code_), count(count_), value(value_), data(std::move(data_)) {}
    int code;
    std::uint32_t count;
    std::uint32_t value;
    std::unique_ptr<char[]> data;
};

// The hidden object the threads post to; lives on the UI thread.
class Notifier : public QObject {
public:
    explicit Notifier(TComm* owner) : owner_(owner) {}
    bool event(QEvent* e) override;

private:
    TComm* owner_;
};

struct WriteRequest {
    std::unique_ptr<char[]> data; // n + 1 bytes, the last one zero
    std::uint32_t count = 0;
};

struct Shared {
    int fd = -1;
    int closeFd = -1; // eventfd: the stop signal for both threads, never reset
    int queueFd = -1; // eventfd: a request was queued for the transmit thread
    Notifier* notifier = nullptr;
    std::atomic<std::uint32_t> readInterval{100};
    std::atomic<std::uint32_t> readTotalMultiplier{0};
    std::atomic<std::uint32_t> readTotalConstant{0};
    std::atomic<bool> rtsWhileSending{false};
    std::shared_ptr<std::atomic<bool>> sendQueueEmpty;
    // Set before the threads start, never changed while they run.
    std::function<bool(const char*, std::size_t)> messageComplete;

    std::mutex queueMutex;
    std::deque<WriteRequest> queue;
    bool accepting = true; // false once the transmit thread has ended

    void post(int code, std::uint32_t count = 0, std::uint32_t value = 0,
              std::unique_ptr<char[]> data = nullptr);
    bool closeSignalled() const;
};

class WorkerThread {
public:
    explicit WorkerThread(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    virtual ~WorkerThread();
    void start();
    // Waits up to `ms` for the thread to end; true when it has.
    bool waitFor(int ms);
    void join();

protected:
    virtual void run() = 0;
    std::shared_ptr<Shared> shared_;

private:
    std::thread thread_;
    std::promise<void> ended_;
    std::future<void> endedFuture_;
};

class ReadThread : public WorkerThread {
public:
    using WorkerThread::WorkerThread;

protected:
    void run() override;
};

class WriteThread : public WorkerThread {
public:
    using WorkerThread::WorkerThread;

protected:
    void run() override;

private:
    bool writeAll(const char* data, std::uint32_t count);
};

} // namespace threadcomm_detail
