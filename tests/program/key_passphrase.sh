#!/usr/bin/env bash
# The private key's passphrase, as an unprivileged user with a real Secret
# Service (gnome-keyring-daemon in a D-Bus session of its own) and a real
# sshd, with encrypted ed25519 and RSA keys made here:
#  - "&Transfer now" with a sealed key asks once for its passphrase: Cancel
#    starts nothing and says why; a wrong passphrase says it is wrong and is
#    asked for again; the right one, with "Remember in the keyring" ticked,
#    uploads and is kept as "Cadensend: key FILE";
#  - the next start takes it from the keyring without asking;
#  - without windows the keyring's passphrase is taken; without one the run
#    fails saying the key needs a passphrase, and --passphrase-file's wrong
#    one says it is wrong;
#  - the history says the same as the status lines;
#  - no file under the home folder holds a passphrase.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_root

work=$(mktemp -d /tmp/cadensend-passphrase.XXXXXX)
sshd_dir=$work/sshd
cleanup() {
    bash "$CADENSEND_SOURCE_DIR/tools/sshd-test-server.sh" stop "$sshd_dir" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir "$work/bin" "$sshd_dir"
copy_program "$work/bin"
cp "$CADENSEND_DRIVER_LIB" "$work/driver.so"

bash "$CADENSEND_SOURCE_DIR/tools/sshd-test-server.sh" start "$sshd_dir" --no-password --accept-sha1-rsa \
    >"$work/sshd.out" 2>&1 || fail "sshd did not start: $(<"$work/sshd.out")"
# shellcheck disable=SC1091
source "$sshd_dir/server.env"
readonly host="$FTP_HOST:$FTP_PORT" user=$FTP_USER root=$FTP_ROOT

readonly passphrase="Pp-$RANDOM$RANDOM secret"
readonly rsa_passphrase="Rsa-$RANDOM$RANDOM secret"
home=$work/home
mkdir -m 700 "$home" "$work/run"
mkdir -p "$home/.ssh" "$home/keys" "$home/data"
ssh-keygen -q -t ed25519 -N "$passphrase" -C test -f "$home/keys/ed25519"
ssh-keygen -q -t rsa -b 2048 -N "$rsa_passphrase" -C test -f "$home/keys/rsa"
cat "$home/keys/ed25519.pub" "$home/keys/rsa.pub" >>"$sshd_dir/authorized_keys"
cp "$sshd_dir/known_hosts" "$home/.ssh/known_hosts"
umask 077
printf 'wrong %s\n' "$rsa_passphrase" >"$home/wrong"
printf '%s\n' "$rsa_passphrase" >"$home/right"
umask 022
chown -R nobody:nogroup "$home" "$work/run"
readonly key=$home/keys/ed25519

as_user() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env -i HOME="$home" XDG_RUNTIME_DIR="$work/run" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen $(sanitizer_environment) "$@"
}

write_script() {
    local name=$1
    shift
    printf '%s\n' "$@" >"$work/$name"
    chmod 644 "$work/$name"
}


no_file_holds_a_passphrase() {
    local holders
    holders=$(grep -rlF -e "$passphrase" -e "$rsa_passphrase" "$home" --exclude=wrong --exclude=right || true)
    [[ -z $holders ]] || fail "a passphrase is in $holders"
}

completed="Upload completed. Verified by size."
write_script ask \
    "set Form2.HostName $host" "set Form2.UserName $user" "choose Form2.Protocol SFTP" \
    "set Form2.KeyFile $key" "click Form2.Ok" \
    "set Form1.LocalDir $home/data/" "set Form1.LocalFile up.txt" "set Form1.HostFile up.txt" \
    "click Form1.Upload_NOW_Button" "await PassphraseDialog" "print PassphraseDialog.KeyFile" \
    "print PassphraseDialog.RememberPassphrase" "click PassphraseDialog.Cancel" "print Form1.StatusBar" \
    "click Form1.Upload_NOW_Button" "await PassphraseDialog" "set PassphraseDialog.Passphrase not it" \
    "click PassphraseDialog.Ok" "print Form1.StatusBar" \
    "click Form1.Upload_NOW_Button" "await PassphraseDialog" "set PassphraseDialog.Passphrase $passphrase" \
    "click PassphraseDialog.Ok" "print Form1.StatusBar" "close Form1"
write_script again "click Form1.Upload_NOW_Button" "wait Form1.StatusBar $completed" "close Form1"
{
    cat <<INNER
set -eu
program() {
    LD_PRELOAD=$work/driver.so CADENSEND_DRIVER=$work/\$1 $work/bin/cadensend
}
echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null
echo "== ask"; program ask
echo "== entry"; secret-tool search --all server cadensend 2>&1 | grep -E '^(label|attribute.user) ' | sort
echo "== lookup"; secret-tool lookup server cadensend user 'key $key'; echo
cp $work/second $home/data/up.txt
echo "== again"; program again
cat $root/up.txt
echo "== headless"; cp $work/third $home/data/up.txt
$work/bin/cadensend --headless --once 2>&1 | tail -n 1 | cut -d' ' -f3-
cat $root/up.txt
echo "== headless without the keyring's"; secret-tool clear server cadensend user 'key $key'
$work/bin/cadensend --headless --once 2>&1 | tail -n 1 | cut -d' ' -f3- || true
rsa() {
    $work/bin/cadensend --headless --once --identity $home/keys/rsa "\$@" 2>&1 | tail -n 1 | cut -d' ' -f3- || true
}
echo "== RSA without a passphrase"; rsa
echo "== RSA with a wrong one"; rsa --passphrase-file $home/wrong
echo "== RSA with the right one"; cp $work/fourth $home/data/up.txt; rsa --passphrase-file $home/right
INNER
} >"$work/session.sh"
printf 'first\n' >"$home/data/up.txt"
chown nobody:nogroup "$home/data/up.txt"
printf 'second\n' >"$work/second"
printf 'third\n' >"$work/third"
printf 'fourth\n' >"$work/fourth"
chmod 644 "$work/second" "$work/third" "$work/fourth" "$work/session.sh"
as_user dbus-run-session -- sh "$work/session.sh" >"$work/out" 2>"$work/err" ||
    fail "the session failed: $(<"$work/out") $(<"$work/err")"
refused() {
    echo "The server refused the login of $user: tried $1. It takes: publickey."
}
wrong="The passphrase of the key file $key is wrong. $(refused "the key file $key (the passphrase is wrong)") Upload aborted."
cancelled="Not started: the key file $key needs its passphrase."
rsa_key=$home/keys/rsa
expect_equal "the passphrase asked, kept and taken" "== ask
PassphraseDialog.KeyFile=$key enabled 
PassphraseDialog.RememberPassphrase=checked enabled The passphrase is kept in the desktop's keyring, in no file of Cadensend's
Form1.StatusBar=$cancelled enabled $cancelled
Form1.StatusBar=Connection failed: $wrong enabled Connection failed: $wrong
Form1.StatusBar=$completed enabled 
== entry
attribute.user = key $key
label = Cadensend: key $key
== lookup
$passphrase
== again
second
== headless
$completed
third
== headless without the keyring's
Connection failed: The key file $key needs a passphrase: none was given. $(refused "not the key file $key (it needs a passphrase and none was given)") Upload aborted.
== RSA without a passphrase
Connection failed: The key file $rsa_key needs a passphrase: none was given. $(refused "not the key file $rsa_key (it needs a passphrase and none was given)") Upload aborted.
== RSA with a wrong one
Connection failed: The passphrase of the key file $rsa_key is wrong. $(refused "the key file $rsa_key (the passphrase is wrong)") Upload aborted.
== RSA with the right one
$completed" "$(<"$work/out")"
expect_equal "the RSA key's upload" "fourth" "$(<"$root/up.txt")"
history=$home/.local/state/cadensend/cadensend.log
for said in "The passphrase of the key file $key is wrong." "The key file $key needs a passphrase: none was given." \
    "tried not the key file $rsa_key (it needs a passphrase and none was given)"; do
    grep -qF -- "$said" "$history" || fail "the history does not say: $said"
done
no_file_holds_a_passphrase
echo "key passphrase: ok"
