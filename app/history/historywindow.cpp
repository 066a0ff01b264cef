/*
 * Shows the newest runs from the history file in a table, one row per run. Reload does the
 * filling: it reads the file afresh, empties the table and hands each record to AddRow, so no row
 * is ever patched in place. A run that ends while the window is visible triggers a Reload; a
 * hidden window ignores it, and ShowHistory catches up by reloading before it shows. Hosts, file
 * names and texts go through Shown before they reach a cell.
 */
#include "historywindow.h"

#include "historyline.h"
#include "historylog.h"
#include "jobnews.h"
#include "shownname.h"
#include "vcl/Controls.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

THistoryWindow* HistoryWindow = nullptr;

namespace {

// The order must match the header labels set in the constructor; cColumns stands last so that its
// value is the number of columns.
enum TColumn { cTime, cDirection, cHost, cFile, cBytes, cDuration, cResult, cText, cColumns };

const QColor kFailedColour("#b3261e");

// Names, hosts and texts came from outside, and a history written by an
// earlier version holds them as they came.
QString Shown(const std::string& text) {
    return vcl::FromStd(ShownName(text));
}

// The source stands left of the arrow: an upload of a.txt to /pub/a.txt reads "a.txt →
// /pub/a.txt", a download of the same pair the other way round.
QString FileText(const TRunRecord& record) {
    const QString local = Shown(record.LocalFile);
    const QString server = Shown(record.ServerFile);
    return record.Upload ? local + QString::fromUtf8(" \u2192 ") + server
                         : server + QString::fromUtf8(" \u2192 ") + local;
}

QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Leaving out Qt::ItemIsEditable keeps the cell read-only, while its row can still be
    // selected.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

// Below a minute the value is rounded to a tenth of a second; above, the smaller units are cut
// off. 125000 ms gives "2 min 5 s"; 3725000 ms is 3725 s and gives "1 h 2 min", the last 5 s
// dropped.
QString DurationText(std::int64_t ms) {
    if (ms < 60000)
        return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + " s";
    const std::int64_t seconds = ms / 1000;
    if (seconds < 3600)
        return QString("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QString("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

THistoryWindow::THistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("HistoryWindow");
    setWindowTitle("History");
    resize(1000, 400);
    Summary = new QLabel(this);
    Table = new QTableWidget(0, cColumns, this);
    Table->setHorizontalHeaderLabels(
        {"Time", "Direction", "Host", "File", "Bytes", "Duration", "Result", "Text"});
    Table->verticalHeader()->setVisible(false);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->horizontalHeader()->setStretchLastSection(true);
    // One line per run; a long text shows whole in its tooltip.
    Table->setWordWrap(false);
    Table->setTextElideMode(Qt::ElideRight);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Summary);
    layout->addWidget(Table);

    auto* closeWindow = new QAction(this);
    closeWindow->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    QObject::connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindow);

    // The QPointer turns null when the window is destroyed, so a run that ends later finds nothing
    // to reload instead of a dangling pointer. The visibility test spares reading the files for a
    // window that is not shown.
    JobNews().OnRunEnded([window = QPointer<THistoryWindow>(this)](const TRunRecord&) {
        if (window && window->isVisible())
            window->Reload();
    });
}

void THistoryWindow::OfferIn(QWidget* area) {
    // The action belongs to this window, not to the area, and disappears from the area's menu when
    // this window is destroyed.
    auto* open = new QAction("History...", this);
    // Active whenever the area's window is.
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    QObject::connect(open, &QAction::triggered, this, [this] { ShowHistory(); });
    area->addAction(open);
    // With this policy Qt builds the context menu from the area's own actions; the action added
    // above would otherwise have its shortcut but no menu entry.
    area->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void THistoryWindow::ShowHistory() {
    Reload();
    show();
    // show() changes nothing for a window that is already open, so raising and activating bring it
    // out from behind others.
    raise();
    activateWindow();
}

void THistoryWindow::Reload() {
    const std::string path = HistoryFilePath();
    const std::vector<TRunRecord> runs = THistoryLog(path).Recent(kShownRuns);
    // Going down to zero rows deletes the old items and the selection. The new rows must exist
    // before AddRow runs, because setItem ignores a row outside the table.
    Table->setRowCount(0);
    Table->setRowCount(static_cast<int>(runs.size()));
    for (std::size_t i = 0; i < runs.size(); ++i)
        AddRow(static_cast<int>(i), runs[i]);
    Table->resizeColumnsToContents();
    // The path is filled in last, so a percent sign followed by a digit in it is not taken for a
    // place marker.
    Summary->setText(
        runs.empty()
            ? "No runs yet. The history is kept in " + vcl::FromStd(path) + "."
            : QString("The last %1 runs, newest first, from %2.").arg(runs.size()).arg(vcl::FromStd(path)));
}

void THistoryWindow::AddRow(int row, const TRunRecord& record) {
    // The record holds seconds since the epoch; the conversion gives local time.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(record.Start);
    Table->setItem(row, cTime, Cell(start.toString("yyyy-MM-dd HH:mm:ss")));
    Table->setItem(row, cDirection, Cell(record.Upload ? "Upload" : "Download"));
    Table->setItem(row, cHost, Cell(Shown(record.Host)));
    Table->setItem(row, cFile, Cell(FileText(record)));
    // QLocale groups the digits in the user's manner, so 1234567 reads "1,234,567" in an English
    // locale.
    QTableWidgetItem* bytes = Cell(QLocale().toString(static_cast<qlonglong>(record.Bytes)));
    bytes->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Table->setItem(row, cBytes, bytes);
    Table->setItem(row, cDuration, Cell(DurationText(record.DurationMs)));
    QTableWidgetItem* result = Cell(RunResultName(record.Result));
    QTableWidgetItem* text = Cell(Shown(record.Text));
    text->setToolTip(Shown(record.Text));
    if (record.Result == TRunResult::Failed) {
        result->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
        result->setForeground(kFailedColour);
        text->setForeground(kFailedColour);
        // Changing a copy of the item's own font keeps its family and size and adds only the
        // weight.
        QFont bold = result->font();
        bold.setBold(true);
        result->setFont(bold);
    } else if (record.Result == TRunResult::Abandoned) {
        result->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    Table->setItem(row, cResult, result);
    Table->setItem(row, cText, text);
}
