// Watches the running application without steering it: what each tick of the
// transfer timer did, judged by the texts the window showed, and the paint
// events of the windows.
#pragma once

#include "FtpTypes.h"

#include <QObject>

#include <functional>
#include <string>

namespace bench {

enum class TTickKind { Skipped, Succeeded, Failed, WhileBusy };

struct TTickRecord {
    TTickKind Kind;
    std::string JobStatus; // the last status text of the job, empty for a skip
};

// Reads the status line whenever it may have changed inside a job: when the
// label resizes to a new text and when the FTP client ends a request.
class TStatusWatcher : public QObject {
public:
    TStatusWatcher();
    ~TStatusWatcher() override;

    void Clear() { jobStatus_.clear(); }
    void Sample();
    // The last text other than the schedule's own "Timer activated.".
    const std::string& JobStatus() const { return jobStatus_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TFtpRequestDone chained_;
    std::string jobStatus_;
};

// Wraps the transfer timer's handler: the app's own handler runs unchanged,
// with a look before and after it.
class TTickObserver {
public:
    TTickObserver();
    ~TTickObserver();

    std::function<void()> BeforeTick;
    std::function<void(const TTickRecord&)> AfterTick;

    bool InTick() const { return inTick_; }
    int Ticks() const { return ticks_; }

private:
    void Tick(QObject* sender);
    TTickRecord Judge(bool busy) const;

    std::function<void(QObject*)> original_;
    TStatusWatcher status_;
    bool inTick_ = false;
    int ticks_ = 0;
};

// Counts paint events of every widget of the application, and of one widget
// apart, with the longest stretch without any paint.
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QObject* target);
    ~TPaintCounter() override;

    void Reset();
    int AllPaints() const { return all_; }
    int TargetPaints() const { return target_; }
    double LongestGapSeconds() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* watchedTarget_;
    int all_ = 0;
    int target_ = 0;
    double start_ = 0;
    double last_ = 0;
    double longestGap_ = 0;
};

// A timer that should fire every period; records the longest time between
// two firings, which is how long the event loop was held up at most.
class TLoopProbe : public QObject {
public:
    explicit TLoopProbe(int periodMs);

    void Reset();
    double LongestGapSeconds() const { return longestGap_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    double last_ = 0;
    double longestGap_ = 0;
};

// Posts a synthetic mouse move to a widget every few milliseconds and takes
// it out again before the widget sees it; records the longest time between
// two deliveries, which is how long the application went without processing
// input at most.
class TInputProbe : public QObject {
public:
    TInputProbe(QObject* target, int periodMs);
    ~TInputProbe() override;

    void Reset();
    double LongestGapSeconds() const;
    int Delivered() const { return delivered_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QObject* target_;
    int delivered_ = 0;
    int waiting_ = 0;
    double last_ = 0;
    double longestGap_ = 0;
};

} // namespace bench
