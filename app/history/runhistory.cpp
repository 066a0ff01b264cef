#include "runhistory.h"

#include "FtpClient.h"
#include "SftpClient.h"
#include "historylog.h"
#include "jobnews.h"
#include "scheduledjob.h"
#include "shownname.h"

#include <iostream>

void TRunHistory::Follow(TScheduledJob& job, TFtpClient& ftp, TSftpClient* sftp) {
    job_ = &job;
    ftp_ = &ftp;
    sftp_ = sftp;
    TTransferJob& transfer = job.Transfer();
    transfer.OnRunBegin = [this](bool upload) { Begin(upload); };
    transfer.OnTransferStarting = [this] { runs_.TransferStarting(); };
    transfer.OnRunEnd = [this](bool moved, const std::string& status) { End(moved, status); };
}

// The run has just taken its copy of the job's fields; it names the files
// it moves.
void TRunHistory::Begin(bool upload) {
    runs_.Begin(upload, job_->Fields().Login.HostName, job_->Transfer().RunLocalPath(),
                job_->Transfer().RunServerPath());
}

// A history that cannot be written must not hide the run's own status: the
// reason follows it, once, and goes to standard error as well for a run
// that no one watches.
void TRunHistory::End(bool moved, const std::string& status) {
    const TRunResult result = moved                          ? TRunResult::Ok
                              : job_->Transfer().Abandoned() ? TRunResult::Abandoned
                                                             : TRunResult::Failed;
    runs_.SentUnder(job_->Transfer().RunServerPath());
    const TRunRecord record = runs_.End(result, ShownName(status), MovedBytes(), HistoryFilePath());
    const std::string problem = runs_.TakeProblem();
    if (!problem.empty()) {
        job_->Report(status + " " + problem);
        std::cerr << "cadensend: " << problem << "\n";
    }
    JobNews().RunEnded(record);
}

std::int64_t TRunHistory::MovedBytes() const {
    if (job_->Transfer().OverSftp() && sftp_ != nullptr)
        return sftp_->GetByteCount();
    return ftp_->GetTransferredBytes();
}
