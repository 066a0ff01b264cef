// The server's certificate as the client describes it after a handshake, and
// the reasons it can be refused.
#pragma once

#include "TlsCertificate.h"
