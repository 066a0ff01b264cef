#include "helppisivu_formi.h"

#include "EarlierHelpTexts.h"
#include "HelpText.h"
#include "filelocations.h"
#include "safefile.h"
#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"
#include "vcl/MessageBox.h"
#include "vcl/TaskBar.h"
#include "vcl/TextFile.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <sys/stat.h>
#include <utility>

THelppiSivu* HelppiSivu = nullptr;

std::string HelpFilePath() {
    return FileLocations().DataDir + "help.txt";
}

namespace {

// A link or anything else but a regular file at the name is not the help
// file: it is replaced by one.
bool HelpFileThere(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void WriteBuiltInHelp(const std::string& path) {
    EnsureFolder(FileLocations().DataDir);
    std::string text;
    for (const std::string& line : BuiltInHelpLines())
        text += line + "\r\n";
    WriteFileSafelyOrRaise(path, text, 0644);
}

QString JoinLines(const std::vector<std::string>& lines) {
    QStringList text;
    for (const std::string& line : lines)
        text << vcl::FromStd(line);
    return text.join('\n');
}

} // namespace

THelppiSivu::THelppiSivu(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("HelppiSivu");
    setWindowTitle("Cadensend 1.0 Help");
    setFont(vcl::WindowFont(11));
    setFixedSize(494, 379);
    move(522, 0);

    HelppiMemo = vcl::Place(new QPlainTextEdit(this), "HelppiMemo", 0, 0, 494, 379);
    HelppiMemo->setReadOnly(true);
    HelppiMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    HelppiMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    HelppiMemo->setTabStopDistance(8 * QFontMetricsF(HelppiMemo->font()).averageCharWidth());
}

void THelppiSivu::ShowHelp() {
    reportFailure_ = true;
    show();
    raise();
    activateWindow();
}

// The user leaving the window (not a box of ours taking the activation) makes
// the next activation the user's again.
bool THelppiSivu::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && !vcl::MessageBoxOpen())
        reportFailure_ = true;
    if (event->type() == QEvent::WindowActivate)
        vcl::RunHandler([this] { FormActivate(this); });
    return QWidget::event(event);
}

void THelppiSivu::hideEvent(QHideEvent* event) {
    reportFailure_ = true;
    QWidget::hideEvent(event);
}

// A failure is reported once per activation the user makes: the box it
// brings takes the activation away and gives it back when it closes, and that
// activation tries again in silence.
void THelppiSivu::FormActivate(QObject*) {
    vcl::HideTaskBarEntry();
    try {
        LoadHelpFile();
        reportFailure_ = true;
    } catch (const std::exception&) {
        if (std::exchange(reportFailure_, false))
            throw;
    }
}

// A file that cannot be written leaves the built-in text on show; one that
// cannot be read leaves what was shown. An earlier version's own text, which
// no longer tells the truth about this one, is replaced; a text the user
// edited is the user's.
void THelppiSivu::LoadHelpFile() {
    const std::string path = HelpFilePath();
    if (!HelpFileThere(path)) {
        ShowBuiltInText();
        WriteBuiltInHelp(path);
    }
    const std::vector<std::string> lines = vcl::TTextFileReader::ReadAllLines(path);
    if (IsEarlierHelpText(lines)) {
        ShowBuiltInText();
        WriteBuiltInHelp(path);
        return;
    }
    ShowText(JoinLines(lines));
}

void THelppiSivu::ShowBuiltInText() {
    ShowText(JoinLines(BuiltInHelpLines()));
}

// The same text again keeps the place the user scrolled to; a changed one
// keeps it as far as the new text reaches.
void THelppiSivu::ShowText(const QString& text) {
    if (text == HelppiMemo->toPlainText())
        return;
    QScrollBar* scroll = HelppiMemo->verticalScrollBar();
    const int position = scroll->value();
    HelppiMemo->setPlainText(text);
    scroll->setValue(position);
}
