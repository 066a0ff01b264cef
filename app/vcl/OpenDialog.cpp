/*
 * Runs Qt's file dialog for one existing file and keeps the chosen path in the local 8-bit
 * encoding.
 */
#include "vcl/OpenDialog.h"

namespace vcl {

TOpenDialog::TOpenDialog(const QString& title, const QString& initialDir)
    : QFileDialog(nullptr, title, initialDir) {
    setObjectName("Choose_File");
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setOption(QFileDialog::DontUseNativeDialog, true);
}

bool TOpenDialog::Execute() {
    // An empty selection counts as a cancel, since first() needs at least one entry.
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty())
        return false;
    FileName = selectedFiles().first().toLocal8Bit().toStdString();
    return true;
}

} // namespace vcl
