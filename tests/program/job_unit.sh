#!/usr/bin/env bash
# The template unit cadensend@.service as cmake --install puts it: it names
# the installed program with --headless --job %i, restarts on failure with a
# back-off, and passes systemd-analyze --user verify, alone and with the
# README's drop-in that gives the password as a credential. These machines run
# no user manager (systemd is not PID 1), so the drop-in's ExecStart line is
# run as the manager would run it for the instance camera1: its specifiers
# expanded, the credential in $CREDENTIALS_DIRECTORY, as an unprivileged user
# with a fresh home and no display. It uploads the job's file to a vsftpd on
# loopback, its lines carry their time stamps on standard error (the
# journal), SIGTERM ends it with 0, and --list-jobs then reports the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_root

work=$(mktemp -d /tmp/cadensend-job-unit.XXXXXX)
chmod 755 "$work"
server_started=0
job_pid=
cleanup() {
    [[ -n $job_pid ]] && kill -KILL "$job_pid" 2>/dev/null
    ((server_started)) && bash "$CADENSEND_SOURCE_DIR/tools/ftp-test-server.sh" stop "$work/ftp" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$CADENSEND_BUILD_DIR" --prefix "$work/usr" >"$work/install.log" ||
    fail "cmake --install: $(<"$work/install.log")"
program=$work/usr/bin/cadensend
unit=$work/usr/lib/systemd/user/cadensend@.service
[[ -f $unit ]] || fail "no template unit installed"
for line in "ExecStart=$program --headless --job %i" "Restart=on-failure" "RestartSec=30" \
    "StartLimitIntervalSec=10min" "StartLimitBurst=5" "SuccessExitStatus=3" "RestartPreventExitStatus=2"; do
    grep -qxF "$line" "$unit" || fail "the unit has no '$line': $(<"$unit")"
done

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run
# The unit's Documentation= page as this installation put it.
export MANPATH=$work/usr/share/man
verify=$(systemd-analyze --user verify "$unit" 2>&1) || fail "systemd-analyze --user verify: $verify"
expect_equal "what systemd-analyze says of the template" "" "$verify"

# The README's drop-in, as "systemctl --user edit cadensend@camera1" keeps it.
units=$work/units
mkdir -p "$units/cadensend@camera1.service.d"
cp "$unit" "$units/"
dropin=$units/cadensend@camera1.service.d/override.conf
cat >"$dropin" <<EOF
[Service]
LoadCredential=password:%h/.config/cadensend/camera1.password
ExecStart=
ExecStart=$program --headless --job %i --password-file %d/password
EOF
verify=$(SYSTEMD_UNIT_PATH=$units: systemd-analyze --user verify cadensend@camera1.service 2>&1) ||
    fail "systemd-analyze --user verify with the drop-in: $verify"
expect_equal "what systemd-analyze says of the instance with its drop-in" "" "$verify"
# The drop-in is read: a key systemd does not know in it is reported.
echo "LoadCredentials=x" >>"$dropin"
verify=$(SYSTEMD_UNIT_PATH=$units: systemd-analyze --user verify cadensend@camera1.service 2>&1) || true
[[ $verify == *"Unknown key 'LoadCredentials'"* ]] || fail "systemd-analyze did not read the drop-in: $verify"

mkdir -m 700 "$work/ftp"
bash "$CADENSEND_SOURCE_DIR/tools/ftp-test-server.sh" start "$work/ftp" >"$work/ftp.log" 2>&1 ||
    fail "vsftpd: $(<"$work/ftp.log")"
server_started=1
# shellcheck source=/dev/null
source "$work/ftp/server.env"

home=$work/home
mkdir -p "$home/.config/cadensend/jobs" "$home/cam"
head -c 200000 /dev/urandom >"$home/cam/cam.jpg"
cat >"$home/.config/cadensend/jobs/camera1.ini" <<EOF
[Job]
LocalDir=$home/cam/
LocalFile=cam.jpg
ServerFile=cam.jpg
Direction=upload
Interval=1
IntervalUnit=second
OnlyIfChanged=true
[Host]
HostName=$FTP_HOST:$FTP_PORT
UserName=$FTP_USER
EOF
printf '%s\n' "$FTP_PASSWORD" >"$home/.config/cadensend/camera1.password"
chmod 700 "$home"
chmod 600 "$home/.config/cadensend/camera1.password"
chown -R nobody:nogroup "$home" "$work/run"

# What the manager does for LoadCredential= in a user service: the file copied
# into a folder of the unit's own, readable by the user only.
credentials=$work/run/credentials/cadensend@camera1.service
mkdir -p "$credentials"
cp "$home/.config/cadensend/camera1.password" "$credentials/password"
chown -R nobody:nogroup "$credentials"
chmod 500 "$credentials"
chmod 400 "$credentials/password"

exec_start=$(grep '^ExecStart=.' "$dropin" | tail -n 1)
exec_start=${exec_start#ExecStart=}
exec_start=${exec_start//%i/camera1}
exec_start=${exec_start//%d/$credentials}
exec_start=${exec_start//%h/$home}
read -ra command <<<"$exec_start"
# A command, not a function: the job's own pid is the one signalled.
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    env -i HOME="$home" XDG_RUNTIME_DIR="$work/run" PATH=/usr/bin:/bin LANG=C.UTF-8
    CREDENTIALS_DIRECTORY="$credentials" $(sanitizer_environment))
# wait_for WHAT CONDITION...: polls while the job runs.
wait_for() {
    local what=$1
    shift
    for ((i = 0; i < 600; i++)); do
        "$@" && return 0
        kill -0 "$job_pid" 2>/dev/null || fail "the job ended before $what: $(<"$work/journal")"
        sleep 0.2
    done
    fail "no $what: $(<"$work/journal")"
}
uploaded='^[0-9-]{10} [0-9:]{8} Upload completed \(not encrypted: the server does not offer TLS\)\. Verified by size\.$'
"${as_user[@]}" "${command[@]}" 2>"$work/journal" &
job_pid=$!
# The schedule takes the file as it is when it starts; the version written
# after that is sent at the next tick.
wait_for "change record" test -f "$home/.local/state/cadensend/jobs/camera1/cadensend.dat"
head -c 200000 /dev/urandom >"$work/next.jpg"
chmod 644 "$work/next.jpg"
touch -d "+10 seconds" "$work/next.jpg"
mv "$work/next.jpg" "$home/cam/cam.jpg"
# Armed again after the upload: a tick that finds nothing to do is told only
# when another line comes.
rearmed() {
    grep -Eq "$uploaded" "$work/journal" && [[ $(tail -n 1 "$work/journal") == *" Timer activated." ]]
}
wait_for "upload" rearmed
kill -TERM "$job_pid"
rc=0
wait "$job_pid" || rc=$?
job_pid=
expect_equal "exit code after SIGTERM while idle (journal: $(<"$work/journal"))" 0 "$rc"
cmp -s "$home/cam/cam.jpg" "$FTP_ROOT/cam.jpg" || fail "the server's copy differs: $(<"$work/journal")"
[[ -s $home/.local/state/cadensend/jobs/camera1/cadensend.log ]] || fail "the job kept no history"
[[ ! -e $home/.config/cadensend/cadensend.ini && ! -e $home/.config/cadensend/hostname.dat ]] ||
    fail "the job wrote the program's own files"

listed=$("${as_user[@]}" "$program" --list-jobs 2>&1) || fail "--list-jobs: $listed"
[[ $(sed -n 2p <<<"$listed") =~ ^camera1\ +[0-9-]{10}\ [0-9:]{8}\ +ok\ +unknown\ +Upload\ completed ]] ||
    fail "--list-jobs does not report the run: $listed"
echo "job unit: ok"
