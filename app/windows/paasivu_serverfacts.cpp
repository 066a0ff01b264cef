// What a run learns of its server and leaves for the next run: that the
// server offers TLS, and the temporary files of atomic uploads that may
// still lie on it until a run deletes them.
#include "paasivu.h"

#include "FtpClient.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "runrecorder.h"
#include "serverfacts.h"

void TForm1::LearnFromLogin() {
    TFtpClient* ftp = Data->FTP;
    lastRunInPlainText_ = ftp->PlainTextFallback();
    if (ftp->ControlTlsActive() && NoteTlsOffered(Form2->TlsOffered, runServer_))
        Form2->ServerFactsChanged();
}

// Right after the login, from the login's folder, where the paths start. A
// file found gone (550) is as good as deleted; any other refusal keeps it on
// record for the next run, and the job goes on either way.
void TForm1::RemoveLeftOvers() {
    const auto found = Form2->LeftOvers.find(runServer_);
    if (found == Form2->LeftOvers.end())
        return;
    TFtpClient* ftp = Data->FTP;
    const std::vector<std::string> paths = found->second;
    const std::string hostFile = ftp->HostFileName;
    bool changed = false;
    for (const std::string& path : paths) {
        if (abandoned_ || !ftp->ControlOpen())
            break;
        if (IsTemporaryPath(path, ftp->AtomicSuffix)) {
            ftp->HostFileName = path;
            if (!ftp->Delete() && ftp->GetReplyCode() != 550)
                continue;
        }
        changed = RemoveLeftOver(Form2->LeftOvers, runServer_, path) || changed;
    }
    ftp->HostFileName = hostFile;
    if (changed)
        Form2->ServerFactsChanged();
}

// The temporary file is on record before its upload begins, so that a run
// that never ends (a kill, a power cut) still has it deleted by the next one.
// Once the server file was deleted to rename over it, the temporary file holds
// the only copy of the new version and is not deleted.
bool TForm1::StoreAtomically() {
    TFtpClient* ftp = Data->FTP;
    const std::string path = ServerFileOf(ftp->HostDirName, ftp->AtomicTempName());
    if (AddLeftOver(Form2->LeftOvers, runServer_, path))
        Form2->ServerFactsChanged();
    const bool ok = ftp->Store();
    if ((!ftp->AtomicTempMayRemain() || ftp->AtomicTargetDeleted()) &&
        RemoveLeftOver(Form2->LeftOvers, runServer_, path))
        Form2->ServerFactsChanged();
    return ok;
}
