// The last N files a server-file template made, in the upload's folder: the
// folder is listed (over FTP MLSD where FEAT offers MLST, else NLST; over
// SFTP READDIR), the
// names the template can have made for this local file are ordered by the
// time in their names (by the server's modify fact when the template has no
// time field and MLSD gave one, else by name), and the oldest beyond N are
// deleted. No other file is ever deleted, nor the one just uploaded or the
// fixed name.
#pragma once

#include "nametemplate.h"
#include "planserver.h"

#include <string>
#include <vector>

class TFtpClient;

// The files of a listing: NLST's names (a path's last part), or MLSD's
// entries of type file.
std::vector<TListedFile> ParseListing(const std::string& text, bool machine);

// Which of the listed files go: the oldest matches beyond `keep`, never
// one of `spared`.
std::vector<std::string> FilesBeyond(const std::vector<TListedFile>& listed, const TTemplateMatcher& matcher,
                                     int keep, const std::vector<std::string>& spared);

// The folder the FTP client is in, listed; false with `problem`.
bool ListFtpFolder(TFtpClient& ftp, std::vector<TListedFile>& files, std::string& problem);

// Lists and deletes; false with `problem` when the listing or a deletion
// failed. `removed` counts the files deleted.
bool KeepLast(TPlanServer& server, const TTemplateMatcher& matcher, int keep,
              const std::vector<std::string>& spared, int& removed, std::string& problem);
// The same in the folder the FTP client is in.
bool KeepLast(TFtpClient& ftp, const TTemplateMatcher& matcher, int keep,
              const std::vector<std::string>& spared, int& removed, std::string& problem);
