/*
 * Keeps the listeners for ended runs and hands out one shared TJobNews, made on the first call of
 * JobNews().
 */
#include "jobnews.h"

#include <utility>

void TJobNews::OnRunEnded(std::function<void(const TRunRecord&)> listener) {
    runEnded_.push_back(std::move(listener));
}

void TJobNews::RunEnded(const TRunRecord& record) const {
    // A listener may subscribe another while it is told.
    const auto listeners = runEnded_;
    // Looping over runEnded_ itself would break when push_back reallocates it. A listener added
    // meanwhile first hears of the next run.
    for (const auto& listener : listeners)
        listener(record);
}

// Assigning a fresh object drops the listeners along with the four callbacks.
void TJobNews::Clear() {
    *this = TJobNews{};
}

TJobNews& JobNews() {
    static TJobNews news;
    return news;
}
