// The "Options..." dialog of the job: what a camera or publishing upload
// adds (jobsettings.h TPublishing) with a hint on the patterns and templates
// the main window's fields take. The options reach the job only through
// "&Ok"; "&Cancel", Esc and the close button keep those it had.
#pragma once

#include "jobsettings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TPublishingDialog : public QDialog {
public:
    explicit TPublishingDialog(QWidget* owner = nullptr);

    // Shows the options the job has now; an open dialog stays as it is.
    void ShowDialog();

    const TPublishing& Options() const { return options_; }
    // An open dialog shows them too.
    void SetOptions(const TPublishing& options);

    QLabel* Hint;
    QSpinBox* SettleTime;
    QCheckBox* Utc;
    QSpinBox* Keep;
    QLineEdit* AlsoAs;
    QPushButton* Ok;
    QPushButton* Cancel;

private:
    void Show(const TPublishing& options);
    void Take();

    TPublishing options_;
};
