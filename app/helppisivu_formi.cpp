/*
 * Shows the help text in a read-only window and reads it from disk again whenever the window is
 * activated. event catches the activation and calls FormActivate, which first writes the built-in
 * text if the file is missing, then loads the file into HelppiMemo.
 */
#include "helppisivu_formi.h"

#include "HelpText.h"
#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"
#include "vcl/ExeDirectory.h"
#include "vcl/FileAge.h"
#include "vcl/TaskBar.h"
#include "vcl/TextFile.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPlainTextEdit>

THelppiSivu* HelppiSivu = nullptr;

std::string HelpFilePath() {
    return vcl::ExeDirectory() + "help.txt";
}

namespace {

// FileAge gives -1 when there is no such file.
bool FileExists(const std::string& path) {
    return vcl::FileAge(path) != -1;
}

void WriteBuiltInHelp(const std::string& path) {
    vcl::TTextFileWriter file(path);
    for (const std::string& line : BuiltInHelpLines())
        file.WriteLine(line);
    file.Close();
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
    // Qt measures tab stops in pixels, so eight average character widths stand in for eight
    // columns.
    HelppiMemo->setTabStopDistance(8 * QFontMetricsF(HelppiMemo->font()).averageCharWidth());
}

bool THelppiSivu::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        vcl::RunHandler([this] { FormActivate(this); });
    return QWidget::event(event);
}

void THelppiSivu::FormActivate(QObject*) {
    vcl::HideTaskBarEntry();
    const std::string path = HelpFilePath();
    // An existing file is left alone, so a user's edits to it survive and appear at the next
    // activation.
    if (!FileExists(path))
        WriteBuiltInHelp(path);
    const std::vector<std::string> lines = vcl::TTextFileReader::ReadAllLines(path);
    QStringList text;
    for (const std::string& line : lines)
        text << vcl::FromStd(line);
    HelppiMemo->setPlainText(text.join('\n'));
}
