/*
 * Keeps two memories between runs: a flag set by the first scheduled failure and cleared by the
 * next success, and the set of hosts already reported as unencrypted.
 */
#include "failurenotices.h"

#include <utility>

TNotice TFailureNotices::After(TRunResult result, bool scheduled) {
    switch (result) {
    case TRunResult::Ok:
        return std::exchange(failureShown_, false) ? TNotice::WorksAgain : TNotice::None;
    case TRunResult::Failed:
        if (!scheduled || failureShown_)
            return TNotice::None;
        failureShown_ = true;
        return TNotice::Failed;
    case TRunResult::Abandoned:
        return TNotice::None;
    }
    return TNotice::None;
}

bool TFailureNotices::FirstInPlainText(const std::string& host) {
    return plainTextShown_.insert(host).second;
}
