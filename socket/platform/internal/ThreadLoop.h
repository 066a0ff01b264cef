// The per-thread event loop behind hidden windows: a queue of posted messages,
// the thread's windows, and one epoll set that watches the thread's sockets and
// a wake-up descriptor. Internal to the platform layer.
#pragma once

#include "PlatformTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::detail {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct WindowRecord {
    HWND handle = 0;
    WindowProc proc;
    std::intptr_t userData = 0;
};

// Told by the loop when a watched descriptor is ready. It must only record or
// post; it never runs user code.
class ReadyHandler {
public:
    virtual void OnReady(std::uint32_t epollEvents) = 0;

protected:
    ~ReadyHandler() = default;
};

class ThreadLoop {
public:
    ThreadLoop();
    ~ThreadLoop();
    ThreadLoop(const ThreadLoop&) = delete;
    ThreadLoop& operator=(const ThreadLoop&) = delete;

    static ThreadLoop& Current();
    static std::shared_ptr<ThreadLoop> CurrentShared();
    // The calling thread's loop if it has one; never creates one.
    static ThreadLoop* Existing();
    bool IsCurrent() const;

    // Messages
    void Post(const MSG& message);
    bool RemovePosted(HWND hwnd, UINT message, WPARAM wParam);
    bool HasPosted(HWND hwnd, UINT message, WPARAM wParam);
    unsigned Pump(); // the messages it dispatched
    bool WaitForWork(int timeoutMs);
    int Descriptor() const { return epollFd_; }

    // Windows owned by this thread
    void AddWindow(std::shared_ptr<WindowRecord> window);
    void RemoveWindow(HWND hwnd);
    std::shared_ptr<WindowRecord> FindWindow(HWND hwnd) const;

    // Descriptors watched for readiness (edge-triggered)
    bool Watch(int fd, ReadyHandler* handler);
    bool Rewatch(int fd, ReadyHandler* handler);
    void Unwatch(int fd);
    void ScheduleRecheck(SOCKET socket);

private:
    bool PopFront(MSG& out);
    void PushBack(const MSG& message);
    bool QueueEmpty();
    void Dispatch(const MSG& message);
    void PollReady(int timeoutMs);
    bool RunRechecks();
    void ArmWake();
    void DisarmWake();

    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> wakeArmed_{false};
    int pumpDepth_ = 0;
    unsigned dispatchedSincePoll_ = 0;
    bool freshFromWait_ = false;

    std::mutex queueLock_;
    std::vector<MSG> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;

    std::unordered_map<HWND, std::shared_ptr<WindowRecord>> windows_;
    std::vector<SOCKET> rechecks_;
};

} // namespace platform::detail
