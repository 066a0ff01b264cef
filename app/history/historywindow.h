// The "History" window: the last runs from the history file, newest first,
// failures marked by an icon, their colour and the word "failed". It is
// opened from the tray menu, from the context menu of the main window's
// status area and with Ctrl+H in the main window, closes with Esc or Ctrl+W,
// and follows the runs while it is shown.
#pragma once

#include "runrecord.h"

#include <QWidget>

#include <cstddef>

class QLabel;
class QTableWidget;

class THistoryWindow : public QWidget {
public:
    static constexpr std::size_t kShownRuns = 1000;

    // Follows the runs the job makes known.
    explicit THistoryWindow(QWidget* parent = nullptr);

    // Offers itself in the context menu of the given area (the main window's
    // status area) and with Ctrl+H anywhere in the area's window.
    void OfferIn(QWidget* area);

    // Reads the history again, then shows and activates the window.
    void ShowHistory();
    void Reload();

    QTableWidget* Table;
    QLabel* Summary;

private:
    void AddRow(int row, const TRunRecord& record);
};

extern THistoryWindow* HistoryWindow;

// "0.4 s", "12.3 s", "2 min 5 s", "1 h 2 min".
QString DurationText(std::int64_t ms);
