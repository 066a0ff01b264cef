// The timed schedule's handlers: "&Start" and "S&top", and the local-file
// check that records the file's stamp for the change detection.
#include "paasivu.h"

#include "vcl/Controls.h"

#include <QLineEdit>

bool Timer_Running = false;
std::int32_t Elapsed_Time = 0;

void TForm1::StartClick(QObject*) {
    Get_Hostname();
    JobWithFields().Start();
}

void TForm1::StopClick(QObject*) {
    job_.Stop();
}

std::string TForm1::LocalPath() const {
    return vcl::ToStd(LocalDir->text()) + vcl::ToStd(LocalFile->text());
}

void TForm1::LocalFileExit(QObject*) {
    RunLocalFileCheck(TRecordRule::KeepForSameFile);
}

void TForm1::RunLocalFileCheck(TRecordRule rule, const vcl::TFileStamp* taken) {
    JobWithFields().CheckLocalFile(rule, taken);
}

bool TForm1::LocalFileUnchanged(const vcl::TFileStamp& present) {
    return JobWithFields().LocalFileUnchanged(present);
}
