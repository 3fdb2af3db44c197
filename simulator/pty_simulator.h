// The simulated instrument on a pseudo-terminal: the tools open its device path like a serial
// port. It runs on a thread of its own, in a test process or in the qorvent-sim program.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulator/instrument.h"

namespace sim {

class PtySimulator {
  public:
    explicit PtySimulator(Settings settings = {});
    ~PtySimulator();
    PtySimulator(const PtySimulator&) = delete;
    PtySimulator& operator=(const PtySimulator&) = delete;

    // Opens a raw pseudo-terminal and starts answering on it. False (with a reason) on failure.
    bool start(std::string* error = nullptr);
    // Stops answering and closes the pseudo-terminal. Close the tool's port first.
    void stop();
    // Closes the instrument's end while the tool's stays open: a serial adapter pulled out.
    void hangUp();

    // The device path the tools open ("/dev/pts/N"); empty before start.
    const std::string& devicePath() const { return device_; }

    // Changes the settings while running (the served folder, signals, noise, fault mode...).
    void update(const std::function<void(Settings&)>& change);
    Settings settings() const;

    // Stops (true) or resumes taking in what the tool sends: a busy instrument, so that the
    // tool's output backs up.
    void holdInput(bool hold);
    // Sends XOFF (true) or XON (false) at once, ahead of anything queued: the instrument holds
    // the link. A tool with XON/XOFF on then keeps its output queued until the XON.
    void holdLink(bool hold);

    // Sends bytes of its own accord, paced like every answer.
    void send(std::string bytes);

    // Every byte received so far, exactly as it came.
    std::string receivedBytes() const;

    // Requests and commands received so far ("O" for each measurement request).
    std::vector<std::string> commands() const;
    // Waits until at least `count` have been received; false when the time-out came first.
    bool waitForCommands(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until everything queued for sending has been handed to the pseudo-terminal.
    bool waitUntilSent(std::chrono::milliseconds timeout) const;

    // Called on the simulator's thread with each request or command received.
    void setObserver(std::function<void(const std::string&)> observer);

  private:
    void run();
    void transmit(const std::string& bytes);
    void transmit(const std::string& bytes, int baud);  // paced at `baud`, 0: at once
    bool writeAll(const char* data, size_t n);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Instrument instrument_;
    std::string outbox_;
    std::string received_;
    bool sending_ = false;
    std::function<void(const std::string&)> observer_;
    std::string device_;
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> hold_{false};
    std::thread thread_;
};

}  // namespace sim
