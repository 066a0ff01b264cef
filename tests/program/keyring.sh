#!/usr/bin/env bash
# "Remember password in the keyring", as an unprivileged user with a fresh
# home and the program in a folder that user may not write (as installed, so
# its files go to the XDG folders):
#  - with a real Secret Service (gnome-keyring-daemon unlocked in a D-Bus
#    session of its own) the password typed with the box ticked is stored
#    under the host and user name, found at the next start, absent from every
#    file under the home folder, and gone from the keyring once the box is
#    unticked; a changed password and an unticked box that the user cancels
#    leave the keyring as it was;
#  - a job of its own (--job) keeps its password in an entry of its own,
#    apart from the program's own job and from another job with the same host
#    and user, and its host and user in its own file;
#  - without any session bus, and with a session bus on which no Secret
#    Service runs or can be started, the box is disabled, its tooltip says
#    why, and the password is still in no file.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_root

work=$(mktemp -d /tmp/cadensend-keyring.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin"
copy_program "$work/bin"
cp "$CADENSEND_DRIVER_LIB" "$work/driver.so"

readonly password="Kr-$RANDOM$RANDOM secret"
readonly host=ftp.example.test
readonly user=alice

# A fresh home and runtime folder owned by the user.
fresh_home() {
    rm -rf "$work/home" "$work/run"
    mkdir -m 700 "$work/home" "$work/run"
    chown nobody:nogroup "$work/home" "$work/run"
}

# as_user COMMAND...: as nobody, with nothing of root's environment.
as_user() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen $(sanitizer_environment) "$@"
}

# The commands run inside a D-Bus session as the user: cadensend with a driver
# script (script NAME), the keyring's own tool.
session_script() {
    cat <<INNER
set -eu
program() {
    LD_PRELOAD=$work/driver.so CADENSEND_DRIVER=$work/\$1 $work/bin/cadensend
}
INNER
}

write_script() {
    local name=$1
    shift
    printf '%s\n' "$@" >"$work/$name"
    chmod 644 "$work/$name"
}

no_file_holds_the_password() {
    local holders
    holders=$(grep -rlF -- "$password" "$work/home" || true)
    [[ -z $holders ]] || fail "the password is in $holders"
}

note "with a Secret Service"
fresh_home
write_script store \
    "set Form2.HostName $host" "set Form2.UserName $user" "set Form2.Password $password" \
    "print Form2.RememberPassword" "tick Form2.RememberPassword" "click Form2.Ok" "close Form1"
write_script cancel "wait Form2.Password $password" "click Form1.HostTiedot_Nappi" \
    "set Form2.Password changed-$password" "untick Form2.RememberPassword" "click Form2.Cancel" \
    "print Form2.RememberPassword" "print Form2.Password" "close Form1"
write_script find "wait Form2.Password $password" "print Form2.RememberPassword" \
    "click Form1.HostTiedot_Nappi" "print Form2.HostName" "print Form2.UserName" \
    "untick Form2.RememberPassword" "click Form2.Ok" "close Form1"
write_script forgotten "print Form2.RememberPassword" "print Form2.Password" "close Form1"
{
    session_script
    cat <<INNER
echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null
echo "== store"; program store
echo "== lookup"; secret-tool lookup server cadensend user '$user@$host'; echo
echo "== cancel"; program cancel
echo "== lookup after cancelling"; secret-tool lookup server cadensend user '$user@$host'; echo
echo "== find"; program find
echo "== lookup after unticking"; secret-tool lookup server cadensend user '$user@$host' || echo "(none)"
echo "== forgotten"; program forgotten
INNER
} >"$work/session.sh"
as_user dbus-run-session -- sh "$work/session.sh" >"$work/out" 2>"$work/err" ||
    fail "the session failed: $(<"$work/out") $(<"$work/err")"
available="The password is kept in the desktop's keyring, in no file of Cadensend's"
expect_equal "with a Secret Service" "== store
Form2.RememberPassword=unchecked enabled $available
== lookup
$password
== cancel
Form2.RememberPassword=checked enabled $available
Form2.Password=$password enabled 
== lookup after cancelling
$password
== find
Form2.RememberPassword=checked enabled $available
Form2.HostName=$host enabled 
Form2.UserName=$user enabled 
== lookup after unticking
(none)
== forgotten
Form2.RememberPassword=unchecked enabled $available
Form2.Password= enabled " "$(<"$work/out")"
settings=$work/home/.config/cadensend/cadensend.ini
[[ -f $settings ]] || fail "no settings file in the XDG folder"
expect_equal "hostname.dat" "$host"$'\r\n'"$user"$'\r' "$(<"$work/home/.config/cadensend/hostname.dat")"
[[ ! -e $work/bin/cadensend.ini && ! -e $work/bin/hostname.dat ]] || fail "files beside the executable"
no_file_holds_the_password

note "replacing the user and the host"
fresh_home
write_script replace \
    "set Form2.HostName $host" "set Form2.UserName alise" "set Form2.Password $password" \
    "tick Form2.RememberPassword" "click Form2.Ok" \
    "set Form2.UserName $user" "click Form2.Ok" \
    "set Form2.HostName other.example.test" "click Form2.Ok" "close Form1"
write_script untick "untick Form2.RememberPassword" "set Form2.HostName third.example.test" \
    "click Form2.Ok" "close Form1"
{
    session_script
    cat <<INNER
echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null
program replace
echo "== entries"; secret-tool search --all server cadensend 2>&1 | grep -E '^(label|attribute.user) ' | sort
program untick
echo "== after unticking"; secret-tool search --all server cadensend 2>&1 | grep -E '^(label|attribute.user) ' || echo "(none)"
INNER
} >"$work/session.sh"
as_user dbus-run-session -- sh "$work/session.sh" >"$work/out" 2>"$work/err" ||
    fail "the session failed: $(<"$work/out") $(<"$work/err")"
expect_equal "the entries after replacing" "== entries
attribute.user = $user@other.example.test
label = Cadensend: $user@other.example.test
== after unticking
(none)" "$(<"$work/out")"
no_file_holds_the_password

# The box as it is without a keyring; a password typed and saved with "&Ok"
# goes nowhere.
without_keyring_script() {
    write_script without "print Form2.RememberPassword" "set Form2.HostName $host" "set Form2.UserName $user" \
        "set Form2.Password $password" "click Form2.Ok" "close Form1"
}

note "without a session bus"
fresh_home
without_keyring_script
as_user env LD_PRELOAD="$work/driver.so" CADENSEND_DRIVER="$work/without" "$work/bin/cadensend" \
    >"$work/out" 2>"$work/err" || fail "the program failed: $(<"$work/err")"
expect_equal "without a session bus" \
    "Form2.RememberPassword=unchecked disabled There is no desktop session bus (D-Bus) to reach a keyring through." \
    "$(<"$work/out")"
no_file_holds_the_password

note "with a session bus but no Secret Service"
fresh_home
without_keyring_script
# The standard session bus, minus every service it could start.
sed -e '/<standard_session_servicedirs/d' -e '/<servicedir>/d' /usr/share/dbus-1/session.conf >"$work/bare.conf"
chmod 644 "$work/bare.conf"
{
    session_script
    echo "program without"
} >"$work/session.sh"
as_user dbus-run-session --config-file="$work/bare.conf" -- sh "$work/session.sh" >"$work/out" 2>"$work/err" ||
    fail "the session failed: $(<"$work/err")"
expect_equal "without a Secret Service" \
    "Form2.RememberPassword=unchecked disabled No keyring (Secret Service, such as GNOME Keyring or KWallet) runs in this desktop session." \
    "$(<"$work/out")"
no_file_holds_the_password
note "a job of its own"
fresh_home
write_script job_store2 \
    "set Form2.HostName $host" "set Form2.UserName $user" "set Form2.Password other-$password" \
    "tick Form2.RememberPassword" "click Form2.Ok" "close Form1"
write_script job_find "wait Form2.Password $password" "print Form2.Password" "close Form1"
{
    session_script
    cat <<INNER
job() {
    LD_PRELOAD=$work/driver.so CADENSEND_DRIVER=$work/\$2 $work/bin/cadensend --job \$1
}
echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null
job cam1 store >/dev/null
job cam2 job_store2
echo "== cam1"; secret-tool lookup server cadensend/cam1 user '$user@$host'; echo
echo "== cam2"; secret-tool lookup server cadensend/cam2 user '$user@$host'; echo
echo "== the program's own"; secret-tool lookup server cadensend user '$user@$host' || echo "(none)"
echo "== cam1 finds its own"; job cam1 job_find
INNER
} >"$work/session.sh"
as_user dbus-run-session -- sh "$work/session.sh" >"$work/out" 2>"$work/err" ||
    fail "the session failed: $(<"$work/out") $(<"$work/err")"
expect_equal "each job's own entry" "== cam1
$password
== cam2
other-$password
== the program's own
(none)
== cam1 finds its own
Form2.Password=$password enabled " "$(<"$work/out")"
grep -qx "HostName=$host" "$work/home/.config/cadensend/jobs/cam1.ini" || fail "the job's file holds no host"
[[ ! -e $work/home/.config/cadensend/hostname.dat ]] || fail "a job wrote the program's own host file"
no_file_holds_the_password
echo "keyring: ok"
