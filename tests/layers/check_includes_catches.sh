#!/bin/sh
# The layer check against small trees of its own: each wrong include is named
# with its file and header, and a tree of right ones passes.
# Usage: check_includes_catches.sh PYTHON CHECK_SCRIPT
python=$1
check=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# make_tree DIR: one header in each layer.
make_tree() {
    mkdir -p "$1/socket/platform/internal" "$1/socket/tls" "$1/localfile" "$1/ftp" "$1/sftp" "$1/app/job/deep"
    : >"$1/socket/platform/Messages.h"
    : >"$1/socket/platform/internal/ThreadLoop.h"
    : >"$1/socket/SocketMessages.h"
    : >"$1/socket/WSocket.h"
    : >"$1/socket/tls/TlsConfig.h"
    : >"$1/localfile/LocalFile.h"
    : >"$1/ftp/FtpCli.h"
    : >"$1/sftp/SftpCli.h"
    : >"$1/app/job/runner.h"
}

# expect NAME FILE LINE FRAGMENT: FRAGMENT empty means the tree must pass.
expect() {
    tree="$work/$1"
    make_tree "$tree"
    printf '%s\n' "$3" >"$tree/$2"
    output=$("$python" "$check" "$tree" 2>&1)
    status=$?
    if [ -z "$4" ]; then
        [ "$status" -eq 0 ] || { echo "FAIL $1: refused a right include: $output"; failures=$((failures + 1)); }
    elif [ "$status" -eq 0 ] || ! printf '%s' "$output" | grep -qF -- "$4"; then
        echo "FAIL $1: expected a failure naming '$4', got ($status): $output"
        failures=$((failures + 1))
    fi
}

expect ftp-platform ftp/FtpSend.cpp '#include "Messages.h"' 'ftp/FtpSend.cpp:1: includes "Messages.h" of the platform layer'
expect ftp-platform-path ftp/FtpSend.cpp '#include "platform/Messages.h"' 'ftp/FtpSend.cpp:1: includes "platform/Messages.h"'
expect tls-platform socket/tls/TlsChannel.cpp '  #  include "Messages.h"' 'socket/tls/TlsChannel.cpp:1'
expect socket-tls socket/WSocketCore.cpp '#include "TlsConfig.h"' 'of the tls layer, which the socket layer'
expect socket-ftp socket/WSocket.cpp '#include "FtpCli.h"' 'of the ftp layer'
expect platform-socket socket/platform/Timers.cpp '#include "WSocket.h"' 'socket/platform/Timers.cpp:1'
expect app-tls app/job/deep/run.cpp '#include "TlsConfig.h"' 'app/job/deep/run.cpp:1: includes "TlsConfig.h" of the tls layer'
expect app-socket app/main.cpp '#include "SocketMessages.h"' 'of the socket layer, which the app layer'
expect ftp-app ftp/FtpClient.cpp '#include "job/runner.h"' 'of the app layer'
expect sftp-ftp sftp/SftpCliStore.cpp '#include "FtpCli.h"' 'sftp/SftpCliStore.cpp:1: includes "FtpCli.h" of the ftp layer'
expect sftp-tls sftp/SftpCliLogin.cpp '#include "TlsConfig.h"' 'of the tls layer, which the sftp layer'
expect ftp-sftp ftp/FtpClient.cpp '#include "SftpCli.h"' 'of the sftp layer, which the ftp layer'
expect localfile-socket localfile/LocalFile.cpp '#include "WSocket.h"' 'localfile/LocalFile.cpp:1: includes "WSocket.h" of the socket layer'
expect localfile-ftp localfile/LocalFile.cpp '#include "FtpCli.h"' 'of the ftp layer, which the localfile layer'
expect right-localfile sftp/SftpCliStore.cpp '#include "LocalFile.h"
#include "WSocket.h"' ''
expect qt-below-app ftp/FtpClient.cpp '#include <QString>' 'ftp/FtpClient.cpp:1: includes <QString>'
expect qt-module-below-app socket/tls/TlsConfig.cpp '#include <QtCore/QObject>' 'includes <QtCore/QObject>'
expect right-ones ftp/FtpSend.cpp '#include "SocketMessages.h"
#include "TlsConfig.h"
#include "WSocket.h"
#include "FtpCli.h"
#include "generated_elsewhere.h"
#include <string>' ''
expect right-app app/job/deep/run.cpp '#include "FtpCli.h"
#include "../runner.h"
#include "job/runner.h"
#include <QWidget>' ''
expect right-sftp sftp/SftpCliLogin.cpp '#include "SocketMessages.h"
#include "WSocket.h"
#include "SftpCli.h"' ''
expect right-app-sftp app/job/deep/run.cpp '#include "SftpCli.h"' ''
expect right-platform socket/platform/Timers.cpp '#include "internal/ThreadLoop.h"
#include "Messages.h"' ''

[ "$failures" -eq 0 ] && echo "every wrong include was named"
exit "$failures"
