/*
 * Keeps one process-wide flag that starts false and is never reset.
 */
#include "vcl/TaskBar.h"

namespace vcl {

namespace {

bool& Hidden() {
    static bool hidden = false;
    return hidden;
}

} // namespace

void HideTaskBarEntry() {
    Hidden() = true;
}

bool TaskBarEntryHidden() {
    return Hidden();
}

} // namespace vcl
