// An open-file dialog that remembers the full path of the last file chosen
// in it: a cancelled run leaves the previous choice.
#pragma once

#include <QFileDialog>

#include <string>

namespace vcl {

class TOpenDialog : public QFileDialog {
public:
    TOpenDialog(const QString& title, const QString& initialDir);

    // Runs the dialog modally; true when a file was chosen.
    bool Execute();
    // Empty until a file has been chosen once.
    std::string FileName;
};

} // namespace vcl
