#include "vcl/MessageBoxDialog.h"

#include "vcl/ApplicationState.h"
#include "vcl/MessageBox.h"

#include <QMessageBox>

namespace vcl {

namespace {

QMessageBox::Icon IconOf(TMessageKind kind) {
    switch (kind) {
    case TMessageKind::Error:
        return QMessageBox::Critical;
    case TMessageKind::Question:
        return QMessageBox::Question;
    case TMessageKind::Plain:
        break;
    }
    return QMessageBox::NoIcon;
}

const char* NameOf(TMessageKind kind) {
    switch (kind) {
    case TMessageKind::Error:
        return "ErrorBox";
    case TMessageKind::Question:
        return "QuestionBox";
    case TMessageKind::Plain:
        break;
    }
    return "MessageBox";
}

// Runs the box; true when it was closed with "Yes".
bool Run(TMessageKind kind, const std::string& text) {
    const QMessageBox::StandardButtons buttons =
        kind == TMessageKind::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    QMessageBox box(IconOf(kind), QString::fromLocal8Bit(ApplicationTitle()), QString::fromLocal8Bit(text),
                    buttons);
    box.setObjectName(NameOf(kind));
    if (kind == TMessageKind::Question)
        box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

void UseDialogBoxes() {
    SetDialogBoxes(Run);
}

} // namespace vcl
