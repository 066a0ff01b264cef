/*
 * Hooks into the live application by replacing two of its handlers and installing event filters,
 * which the destructors take out again. On a timer tick the observer empties the watched status,
 * runs the application's own handler, samples the label once more and turns the texts into a
 * record for AfterTick. The paint, loop and input probes work apart from that and keep the longest
 * gap between events by WallSeconds. Data and Form1 must exist before a status watcher or tick
 * observer is built.
 */
#include "app_observer.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "paasivu.h"
#include "process_figures.h"
#include "vcl/Controls.h"
#include "vcl/Timer.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

namespace bench {

namespace {

constexpr const char* kArmed = "Timer activated.";
constexpr const char* kNotChanged = "File not changed!";
constexpr const char* kUploaded = "Upload completed.";

} // namespace

TStatusWatcher::TStatusWatcher() : chained_(Data->FTP->OnRequestDone) {
    Form1->StatusBar->installEventFilter(this);
    Data->FTP->OnRequestDone = [this](TObject* sender, TFtpRequest request, std::uint16_t error) {
        // Sampled before the chained handler runs, so a text that handler replaces is still
        // caught.
        Sample();
        if (chained_)
            chained_(sender, request, error);
    };
}

TStatusWatcher::~TStatusWatcher() {
    // Puts back the handler found at construction, so observers stacked on one another must go in
    // reverse order.
    if (Data != nullptr)
        Data->FTP->OnRequestDone = chained_;
    if (Form1 != nullptr)
        Form1->StatusBar->removeEventFilter(this);
}

void TStatusWatcher::Sample() {
    const std::string text = vcl::ToStd(Form1->StatusBar->text());
    // Skipping this text keeps the job's result: "Upload completed." followed by "Timer
    // activated." leaves the first.
    if (text != kArmed)
        jobStatus_ = text;
}

// A status too long for its room keeps the label's width; its tooltip, the
// whole text, changes instead.
bool TStatusWatcher::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::ToolTipChange)
        Sample();
    return false;
}

TTickObserver::TTickObserver() : original_(Data->Ajastin->OnTimer) {
    Data->Ajastin->OnTimer = [this](QObject* sender) { Tick(sender); };
}

TTickObserver::~TTickObserver() {
    if (Data != nullptr)
        Data->Ajastin->OnTimer = original_;
}

void TTickObserver::Tick(QObject* sender) {
    ++ticks_;
    // Read before the handler runs, because that handler may itself start a job.
    const bool busy = Form1->JobRunning();
    if (BeforeTick)
        BeforeTick();
    // Without this, a text left from the previous tick could be judged as this one's.
    status_.Clear();
    inTick_ = true;
    try {
        original_(sender);
    } catch (const std::exception& error) {
        // Cleared ahead of AfterTick, here as on the normal path, so the callback sees InTick() as
        // false.
        inTick_ = false;
        if (AfterTick)
            AfterTick({TTickKind::Failed, std::string("error box: ") + error.what()});
        // Rethrown so the caller meets the same exception as without the observer.
        throw;
    }
    inTick_ = false;
    status_.Sample();
    if (AfterTick)
        AfterTick(Judge(busy));
}

TTickRecord TTickObserver::Judge(bool busy) const {
    // Tested first: the texts then belong to the job that was already running.
    if (busy)
        return {TTickKind::WhileBusy, ""};
    if (vcl::ToStd(Form1->Next_Upload->text()) == kNotChanged)
        return {TTickKind::Skipped, ""};
    const std::string& text = status_.JobStatus();
    // The designed text, followed by what the run verified.
    return {text.rfind(kUploaded, 0) == 0 ? TTickKind::Succeeded : TTickKind::Failed, text};
}

TPaintCounter::TPaintCounter(QObject* target) : watchedTarget_(target) {
    qApp->installEventFilter(this);
    Reset();
}

TPaintCounter::~TPaintCounter() {
    qApp->removeEventFilter(this);
}

void TPaintCounter::Reset() {
    all_ = 0;
    target_ = 0;
    start_ = last_ = WallSeconds();
    longestGap_ = 0;
}

double TPaintCounter::LongestGapSeconds() const {
    // Counts the stretch still open: with a longest gap of 0.2 s and the last paint 1.5 s ago, the
    // result is 1.5.
    return std::max(longestGap_, WallSeconds() - last_);
}

bool TPaintCounter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        const double now = WallSeconds();
        longestGap_ = std::max(longestGap_, now - last_);
        last_ = now;
        ++all_;
        if (watched == watchedTarget_)
            ++target_;
    }
    return false;
}

TLoopProbe::TLoopProbe(int periodMs) {
    startTimer(periodMs, Qt::PreciseTimer);
    Reset();
}

void TLoopProbe::Reset() {
    last_ = WallSeconds();
    longestGap_ = 0;
}

void TLoopProbe::timerEvent(QTimerEvent*) {
    const double now = WallSeconds();
    // An idle loop reads about one period, not zero, and a hold-up is counted only once the timer
    // fires again.
    longestGap_ = std::max(longestGap_, now - last_);
    last_ = now;
}

// On the application: a widget without mouse tracking passes a move only
// through the application's filters.
TInputProbe::TInputProbe(QObject* target, int periodMs) : target_(target) {
    qApp->installEventFilter(this);
    startTimer(periodMs, Qt::PreciseTimer);
    Reset();
}

TInputProbe::~TInputProbe() {
    qApp->removeEventFilter(this);
}

void TInputProbe::Reset() {
    // waiting_ is left alone: a move posted earlier may still be queued, and the filter must
    // recognise it to take it out.
    delivered_ = 0;
    last_ = WallSeconds();
    longestGap_ = 0;
}

double TInputProbe::LongestGapSeconds() const {
    return std::max(longestGap_, WallSeconds() - last_);
}

// One move at a time: a loop that is held up finds one waiting, not a pile.
void TInputProbe::timerEvent(QTimerEvent*) {
    if (waiting_ > 0)
        return;
    ++waiting_;
    // The event queue owns the posted event and deletes it.
    QCoreApplication::postEvent(target_, new QMouseEvent(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1),
                                                         Qt::NoButton, Qt::NoButton, Qt::NoModifier));
}

bool TInputProbe::eventFilter(QObject* watched, QEvent* event) {
    // Real mouse moves are spontaneous and pass through to the widget.
    if (watched != target_ || event->type() != QEvent::MouseMove || event->spontaneous() || waiting_ == 0)
        return false;
    --waiting_;
    const double now = WallSeconds();
    longestGap_ = std::max(longestGap_, now - last_);
    last_ = now;
    ++delivered_;
    return true;
}

} // namespace bench
