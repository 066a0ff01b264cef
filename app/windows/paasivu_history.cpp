// Each run of the transfer job into the history file, and to whoever follows
// the runs (the tray, the history window).
#include "paasivu.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "historylog.h"
#include "hosttiedot.h"
#include "jobnews.h"
#include "serverfacts.h"
#include "vcl/Controls.h"

#include <QLineEdit>

#include <iostream>

void TForm1::BeginRunRecord(bool upload) {
    runs_.Begin(upload, vcl::ToStd(Form2->HostName->text()), job_.Transfer().RunLocalPath(),
                job_.Transfer().RunServerPath());
}

// A history that cannot be written must not hide the run's own status: the
// reason follows it, once, and goes to standard error as well for a run
// that no one watches.
void TForm1::EndRunRecord(bool moved, const std::string& status) {
    const TRunResult result = moved                         ? TRunResult::Ok
                              : job_.Transfer().Abandoned() ? TRunResult::Abandoned
                                                            : TRunResult::Failed;
    const TRunRecord record = runs_.End(result, status, Data->TransferredBytes(), HistoryFilePath());
    const std::string problem = runs_.TakeProblem();
    if (!problem.empty()) {
        SetStatus(status + " " + problem);
        std::cerr << "cadensend: " << problem << "\n";
    }
    JobNews().RunEnded(record);
}
