// The steps of high-level requests, one row each, in the order in which they
// go on the wire (the bit order of a step set does not matter). A row names
// the text field its command line carries (checked for CR, LF and NUL before
// a request connects) and the operation that runs the step; the operation is
// called through its virtual slot, so an override takes part in sequences.
#pragma once

#include "FtpCli.h"

#include <span>
#include <string>

struct TFtpStepRow {
    TFtpStep step;
    std::string TCustomFtpCli::*field; // null: the line carries no field of ours
    const char* fieldName;
    void (TCustomFtpCli::*run)();
};

// Every row, in wire order.
std::span<const TFtpStepRow> FtpStepRows();
