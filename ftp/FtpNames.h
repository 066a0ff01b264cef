// Names of the client's states, steps and request types, for traces and for
// test failure messages ("ftpAwaitingReply", not "7").
#pragma once

#include "FtpTypes.h"

#include <ostream>

const char* StateName(TFtpClientState state);
const char* StepName(TFtpStep step);
const char* RequestName(TFtpRequest request);

std::ostream& operator<<(std::ostream& out, TFtpClientState state);
std::ostream& operator<<(std::ostream& out, TFtpStep step);
std::ostream& operator<<(std::ostream& out, TFtpRequest request);
