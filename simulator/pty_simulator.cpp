/*
 * Puts an Instrument behind a pseudo-terminal, served by one worker thread. start() opens both
 * ends and the wake pipe and starts run(), which reads the tool's bytes, feeds them to the
 * instrument, queues the answers in outbox_ and sends them paced on its next pass. mutex_ guards
 * the instrument, the queue, the received bytes and the observer, and is not held while bytes go
 * out. A byte written to the wake pipe ends the worker's poll early, so it need not wait out the
 * timeout to notice another thread's change.
 */
#include "simulator/pty_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

PtySimulator::PtySimulator(Settings settings) : instrument_(std::move(settings)) {}

PtySimulator::~PtySimulator() { stop(); }

bool PtySimulator::start(std::string* error) {
    auto fail = [&](const char* what) {
        // The text is taken before stop(), whose close calls may change errno.
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        stop();
        return false;
    };
    if (thread_.joinable()) return true;
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) return fail("grantpt");
    char name[256];
    if (ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
    device_ = name;
    // Holding the tool's end open keeps the line up while tools open and close it; raw from the
    // start, so nothing is echoed or translated before the tool sets the line up itself.
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return fail("open pty");
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return fail("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) return fail("tcsetattr");
    // With a blocking master a write to a full line could hang the worker, and stop() would then
    // wait for it in join.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe(wake_) != 0) return fail("pipe");
    fcntl(wake_[0], F_SETFL, fcntl(wake_[0], F_GETFL) | O_NONBLOCK);
    // Cleared before the thread starts, as a flag left set by an earlier stop() would end run() at
    // once.
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// The order is flag, wake byte, join, close: the descriptors go only once the worker has stopped
// using them. Must not be called from the worker itself, and so not from the observer, because it
// joins that thread.
void PtySimulator::stop() {
    stop_ = true;
    if (wake_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] auto r = write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int* fd : {&master_, &slave_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    // Locked only after the join, since the worker may need mutex_ to finish. Clearing both fields
    // lets waitUntilSent() return.
    std::lock_guard lock(mutex_);
    sending_ = false;
    outbox_.clear();
    changed_.notify_all();
}

// Ends the worker as stop() does, but leaves the wake pipe open and unsent bytes queued until
// stop() runs.
void PtySimulator::hangUp() {
    stop_ = true;
    if (wake_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] auto r = write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // Both of the instrument's descriptors go, so the line hangs up for the tool.
    for (int* fd : {&master_, &slave_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void PtySimulator::update(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(mutex_);
    change(instrument_.settings());
}

Settings PtySimulator::settings() const {
    std::lock_guard lock(mutex_);
    return instrument_.settings();
}

void PtySimulator::holdInput(bool hold) {
    hold_ = hold;
    if (wake_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] auto r = write(wake_[1], &c, 1);
    }
}

void PtySimulator::holdLink(bool hold) {
    constexpr char kXon = 0x11, kXoff = 0x13;
    const char c = hold ? kXoff : kXon;
    // Straight onto the line from this thread: a paced answer may be under way.
    for (int tries = 0; master_ >= 0 && tries < 100; ++tries) {
        if (write(master_, &c, 1) == 1) return;
        if (errno != EAGAIN && errno != EINTR) return;
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

void PtySimulator::send(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        outbox_ += bytes;
    }
    if (wake_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] auto r = write(wake_[1], &c, 1);
    }
}

std::string PtySimulator::receivedBytes() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> PtySimulator::commands() const {
    std::lock_guard lock(mutex_);
    return instrument_.log();
}

// The count is the total since construction, not the number of new commands; false means the time
// ran out first.
bool PtySimulator::waitForCommands(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return instrument_.log().size() >= count; });
}

bool PtySimulator::waitUntilSent(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // run() empties outbox_ before it transmits, so sending_ has to cover the bytes on their way.
    // Sent means written to the line, not read by the tool.
    return changed_.wait_for(lock, timeout, [&] { return outbox_.empty() && !sending_; });
}

void PtySimulator::setObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

bool PtySimulator::writeAll(const char* data, size_t n) {
    size_t done = 0;
    while (done < n && !stop_) {
        ssize_t w = write(master_, data + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The tool is not reading and the line is full: wait for room like a flow-controlled line.
        pollfd p[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        poll(p, 2, 50);
    }
    return done == n;
}

void PtySimulator::transmit(const std::string& bytes) {
    // One copy serves the whole answer, so an update() made meanwhile counts for pacing and pause
    // only from the next one.
    const Settings s = settings();
    const int baud = s.baud;
    using namespace std::chrono;
    // The stall mid-answer, once: everything up to the pause goes first.
    size_t pauseAt = bytes.size();
    // Finds the byte after the chosen line end: with 2 and blocks of 4 bytes, the second LF is at
    // 7 and pauseAt becomes 8. A pause that would fall after the last byte is left out.
    for (int ends = 0, at = 0; s.pauseAfterLines >= 0 && at < static_cast<int>(bytes.size()); ++at)
        if (bytes[at] == '\n' && ++ends == s.pauseAfterLines) {
            pauseAt = static_cast<size_t>(at) + 1;
            break;
        }
    if (pauseAt < bytes.size()) {
        transmit(bytes.substr(0, pauseAt), baud);
        for (auto end = steady_clock::now() + duration<double>(s.pauseSeconds);
             steady_clock::now() < end && !stop_;)
            std::this_thread::sleep_for(milliseconds(5));
        transmit(bytes.substr(pauseAt), baud);
        return;
    }
    transmit(bytes, baud);
}

void PtySimulator::transmit(const std::string& bytes, int baud) {
    if (baud <= 0) {
        writeAll(bytes.data(), bytes.size());
        return;
    }
    // Ten bits a byte: start, eight data, stop. Bytes leave as they fall due, not in one burst.
    using namespace std::chrono;
    auto perByte = duration<double>(10.0 / baud);
    auto t0 = steady_clock::now();
    size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
        auto elapsed = steady_clock::now() - t0;
        // Counted from t0, so a late wake-up is made good by a larger batch. The + 1 makes the
        // first byte due at once; at 9600 baud a byte takes about 1.04 ms, so after 10 ms 9 + 1 =
        // 10 bytes are due.
        size_t due = static_cast<size_t>(duration<double>(elapsed) / perByte) + 1;
        due = std::min(due, bytes.size());
        if (due > sent) {
            if (!writeAll(bytes.data() + sent, due - sent)) return;
            sent = due;
        }
        if (sent < bytes.size())
            std::this_thread::sleep_until(t0 +
                                          duration_cast<steady_clock::duration>(perByte * sent));
    }
}

void PtySimulator::run() {
    char buf[512];
    while (!stop_) {
        std::string out;
        {
            std::lock_guard lock(mutex_);
            // Taking the queue and setting sending_ under one lock leaves no moment in which
            // waitUntilSent() could miss these bytes.
            out.swap(outbox_);
            sending_ = !out.empty();
        }
        if (!out.empty()) {
            transmit(out);
            std::lock_guard lock(mutex_);
            sending_ = false;
            changed_.notify_all();
            continue;
        }
        // poll skips a negative descriptor, so held input stays in the line while queued answers
        // still go out.
        pollfd p[2] = {{hold_ ? -1 : master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, 200) < 0 && errno != EINTR) break;
        if (p[1].revents & POLLIN) {
            while (read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        if (!(p[0].revents & POLLIN)) {
            // A hung-up line reports itself at once on every poll; do not spin on it.
            if (p[0].revents & (POLLHUP | POLLERR))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        std::function<void(const std::string&)> observer;
        std::vector<std::string> fresh;
        {
            std::lock_guard lock(mutex_);
            size_t before = instrument_.log().size();
            received_.append(buf, static_cast<size_t>(n));
            for (ssize_t i = 0; i < n; ++i) outbox_ += instrument_.receive(buf[i]);
            const auto& log = instrument_.log();
            fresh.assign(log.begin() + static_cast<long>(before), log.end());
            observer = observer_;
            changed_.notify_all();
        }
        // Called without the lock, so the observer may use methods that take mutex_, and a slow
        // one holds up only the worker.
        if (observer)
            for (const auto& c : fresh) observer(c);
    }
}

}  // namespace sim
