// The last N files a server-file template made, in the folder the client is
// in: the folder is listed (MLSD where FEAT offers MLST, else NLST), the
// names the template can have made for this local file are ordered by the
// time in their names (by the server's modify fact when the template has no
// time field and MLSD gave one, else by name), and the oldest beyond N are
// deleted. No other file is ever deleted, nor the one just uploaded or the
// fixed name.
#pragma once

#include "nametemplate.h"

#include <string>
#include <vector>

class TFtpClient;

struct TListedFile {
    std::string Name;
    std::string Modify; // MLSD's modify fact, empty when not given
};

// The files of a listing: NLST's names (a path's last part), or MLSD's
// entries of type file.
std::vector<TListedFile> ParseListing(const std::string& text, bool machine);

// Which of the listed files go: the oldest matches beyond `keep`, never
// one of `spared`.
std::vector<std::string> FilesBeyond(const std::vector<TListedFile>& listed, const TTemplateMatcher& matcher,
                                     int keep, const std::vector<std::string>& spared);

// Lists and deletes; false with `problem` when the listing or a deletion
// failed. `removed` counts the files deleted.
bool KeepLast(TFtpClient& ftp, const TTemplateMatcher& matcher, int keep,
              const std::vector<std::string>& spared, int& removed, std::string& problem);
