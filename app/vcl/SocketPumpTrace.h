// A timeline of the socket pump inside Qt's loop, for finding where a
// transfer's time goes: the loop's wake-ups and the time it slept, each pump
// with the messages it handled, the FTP waits and Qt's turns. Off unless
// CADENSEND_PUMP_TRACE names a file; written there when the pump goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

// Each entry has its wall time and the thread's CPU time; the difference is
// time the thread slept (or waited for a core).
enum class TPumpTraceKind : std::uint8_t {
    Notified, // a pump run by the wake descriptor's notifier
    Pumped,   // a pump run from a wait or from ProcessMessages
    Waited,   // one blocking wait through Qt's loop (WaitForEvents)
    QtTurn,   // Qt's pending events run without waiting
};

class TPumpTrace {
public:
    // The trace when CADENSEND_PUMP_TRACE is set, else nullptr.
    static std::unique_ptr<TPumpTrace> Open();
    ~TPumpTrace();

    struct TStamp {
        std::int64_t wallNs;
        std::int64_t cpuNs;
    };
    TStamp Now() const;
    void Record(TPumpTraceKind kind, TStamp start, unsigned count = 0);

private:
    struct TEntry {
        std::int64_t startNs;
        std::int64_t durationNs;
        std::int64_t cpuNs;
        TPumpTraceKind kind;
        unsigned count;
    };

    explicit TPumpTrace(std::string path);
    void Write() const;
    void WriteSummary(std::FILE* out) const;

    std::string path_;
    std::int64_t originNs_ = 0;
    std::vector<TEntry> entries_;
};

} // namespace vcl
