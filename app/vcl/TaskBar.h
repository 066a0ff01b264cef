// The program's entry on the task bar. On this platform every top-level
// window carries its own entry and there is no separate window that stands
// for the whole program, so hiding that entry only records that it was asked
// for: the windows keep their entries, and none becomes unreachable.
#pragma once

namespace vcl {

void HideTaskBarEntry();
bool TaskBarEntryHidden();

} // namespace vcl
