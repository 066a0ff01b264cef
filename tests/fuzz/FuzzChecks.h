// What the fuzz targets check on their own, independently of the client's
// code: the reply lines a byte stream holds, open descriptors, and the way a
// broken invariant is reported to libFuzzer (an abort with a reason).
#pragma once

#include <string>
#include <vector>

namespace fuzz {

// Prints the broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fault(const std::string& what);

// The lines of an FTP control stream that were ended by CR LF, in order;
// bytes after the last CR LF are not a line.
std::vector<std::string> CompleteLines(const std::string& bytes);

// The code of a final reply line: blanks, an optional sign, at most nine
// digits, and then anything but a hyphen. -1 for any other line (a
// continuation line, a line without a number, a number that does not fit).
int FinalReplyCode(const std::string& line);

// How many final reply lines with a code from 200 to 299 the stream holds.
int PositiveFinalReplies(const std::string& bytes);

// Descriptors this process has open now (pipes and /dev/null aside), and
// what each one is.
int OpenDescriptors();
std::string DescribeDescriptors();

// CADENSEND_FUZZ_TRACE is set: the targets print what the client reports.
bool Tracing();

// The bytes as C escapes, for fault messages.
std::string Printable(const std::string& bytes, std::size_t limit = 200);

} // namespace fuzz
