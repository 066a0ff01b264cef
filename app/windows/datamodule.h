// TData: the data module, a non-visual container of the transfer timer, the
// countdown timer, the open-file dialog and the FTP and SFTP clients.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

class TFtpClient;
class TSftpClient;
class TObject;

namespace vcl {
class TOpenDialog;
class TTimer;
} // namespace vcl

class TData : public QObject {
public:
    explicit TData(QObject* parent = nullptr);
    ~TData() override;

    void AjastinTimer(QObject* Sender);
    void FTPProgress(TObject* Sender, std::int64_t Count, bool& Abort);
    void Ajastin_JaljellaTimer(QObject* Sender);

    vcl::TTimer* Ajastin;
    vcl::TOpenDialog* Choose_File;
    TFtpClient* FTP;
    TSftpClient* SFTP;
    // The bytes the last or the running transfer moved, over either client.
    vcl::TTimer* Ajastin_Jaljella;

private:
    std::unique_ptr<vcl::TOpenDialog> chooseFile_;
    std::unique_ptr<TFtpClient> ftp_;
    std::unique_ptr<TSftpClient> sftp_;
};

extern TData* Data;
