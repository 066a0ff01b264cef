#!/usr/bin/env bash
# The part of deb_package.sh that runs in its own mount namespace: an
# overlay of / on a tmpfs, the package installed there, and the user's runs.
# Everything it mounts goes away with the namespace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

top=$WORK/root
mkdir "$top"
mount -t tmpfs tmpfs "$top"
mkdir "$top/upper" "$top/work" "$top/merged"
mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/merged"
root=$top/merged
for fs in proc sys dev; do
    mount --rbind "/$fs" "$root/$fs"
done

# A package of the same version the host has installed would be taken as
# installed already, and its files tested instead of these.
if chroot "$root" dpkg-query -W cadensend >/dev/null 2>&1; then
    chroot "$root" dpkg --purge cadensend >"$top/purge.log" 2>&1 || fail "dpkg --purge: $(<"$top/purge.log")"
fi
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$DEB" \
    >"$top/apt.log" 2>&1 || fail "apt-get install: $(<"$top/apt.log")"
[[ -x $root/usr/bin/cadensend && -x $root/usr/bin/cadensend-ftpxfer ]] || fail "the programs are not installed"

chroot "$root" useradd --create-home --shell /bin/sh cstest
uid=$(chroot "$root" id -u cstest)
gid=$(chroot "$root" id -g cstest)
home=/home/cstest
runtime=/run/user/$uid
install -d -m 700 -o "$uid" -g "$gid" "$root$runtime"
# The driver's scripts, where the new root sees them.
scripts=/cadensend-test
mkdir "$root$scripts"

# as_user COMMAND...: the new user, with a fresh environment.
as_user() {
    chroot --userspec="$uid:$gid" --groups="$gid" "$root" \
        env -i HOME=$home XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$@"
}

# run_program NAME LINE...: the installed program with the driver, its
# output compared later.
run_program() {
    local name=$1
    shift
    printf '%s\n' "$@" >"$root$scripts/$name"
    chmod 644 "$root$scripts/$name"
    as_user env LD_PRELOAD="$scripts/driver.so" CADENSEND_DRIVER="$scripts/$name" cadensend \
        >"$top/$name.out" 2>"$top/$name.err" || fail "run $name: exit $? $(<"$top/$name.err")"
}

expect_equal "cadensend --version" "cadensend 1.1.0" "$(as_user cadensend --version)"

install -m 644 "$WORK/driver.so" "$root$scripts/driver.so"
install -d -o "$uid" -g "$gid" "$root$home/pics"
install -o "$uid" -g "$gid" -m 644 "$WORK/cam.jpg" "$root$home/pics/cam.jpg"

note "first run: a job, a host, an upload"
run_program first \
    "set Form2.HostName $FTP_HOST:$FTP_PORT" "set Form2.UserName $FTP_USER" "set Form2.Password $FTP_PASSWORD" \
    "click Form2.Ok" \
    "set Form1.LocalDir $home/pics" "set Form1.LocalFile cam.jpg" "set Form1.HostFile cam.jpg" \
    "set Form1.TimeBetweenUploads 7" "click Form1.Hour" "tick Form1.Muuttunut" \
    "click Form1.Start" "wait Form1.StatusBar Timer activated." "click Form1.Stop" \
    "click Form1.Upload_NOW_Button" "wait Form1.StatusBar Upload completed (not encrypted: the server does not offer TLS). Verified by size." \
    "click Form1.Help_Nappi" "print Form2.Passive" "close Form1"
expect_equal "first run's output" "Form2.Passive=checked enabled The data connection is made from this side: what works behind a router or firewall" "$(<"$top/first.out")"

note "second run: the job as it was left"
run_program second \
    "print Form1.LocalDir" "print Form1.LocalFile" "print Form1.HostDir" "print Form1.HostFile" \
    "print Form1.Upload" "print Form1.TimeBetweenUploads" "print Form1.Hour" "print Form1.Muuttunut" \
    "click Form1.HostTiedot_Nappi" "print Form2.HostName" "print Form2.UserName" "print Form2.Password" \
    "print Form2.Passive" "close Form1"
expect_equal "the job at the second start" "Form1.LocalDir=$home/pics/ enabled 
Form1.LocalFile=cam.jpg enabled 
Form1.HostDir= enabled 
Form1.HostFile=cam.jpg enabled 
Form1.Upload=checked enabled 
Form1.TimeBetweenUploads=7 enabled 
Form1.Hour=checked enabled 
Form1.Muuttunut=checked enabled 
Form2.HostName=$FTP_HOST:$FTP_PORT enabled 
Form2.UserName=$FTP_USER enabled 
Form2.Password= enabled 
Form2.Passive=checked enabled The data connection is made from this side: what works behind a router or firewall" \
    "$(<"$top/second.out")"

note "the files"
for folder in .config/cadensend .local/state/cadensend .local/share/cadensend; do
    expect_equal "mode of ~/$folder" 700 "$(stat -c %a "$root$home/$folder")"
done
expect_equal "hostname.dat" "$FTP_HOST:$FTP_PORT"$'\r\n'"$FTP_USER"$'\r' "$(<"$root$home/.config/cadensend/hostname.dat")"
for file in .config/cadensend/cadensend.ini .local/state/cadensend/cadensend.dat .local/share/cadensend/help.txt; do
    [[ -s $root$home/$file ]] || fail "no ~/$file"
done
grep -qx "PassiveMode=true" "$root$home/.config/cadensend/cadensend.ini" || fail "passive mode not remembered"
! grep -rqF -- "$FTP_PASSWORD" "$root$home" || fail "the password is in a file under the home folder"
expect_equal "what the runs wrote into /usr/bin" "cadensend
cadensend-ftpxfer" "$(ls "$top/upper/usr/bin")"

note "cadensend-ftpxfer and the desktop files as installed"
as_user env FTP_PASSWORD="$FTP_PASSWORD" cadensend-ftpxfer get --host "$FTP_HOST" --port "$FTP_PORT" \
    --user "$FTP_USER" --remote cam.jpg --local "$home/back.jpg" --passive >"$top/get.log" 2>&1 ||
    fail "cadensend-ftpxfer get: $(<"$top/get.log")"
cmp -s "$WORK/cam.jpg" "$root$home/back.jpg" || fail "cadensend-ftpxfer fetched other bytes"
id=org.example.cadensend.Cadensend
chroot "$root" desktop-file-validate "/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
chroot "$root" appstreamcli validate --no-net --strict "/usr/share/metainfo/$id.metainfo.xml" >"$top/as.log" 2>&1 ||
    fail "appstreamcli: $(<"$top/as.log")"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/$id.svg ]] || fail "no icon"

note "the manual pages and the copyright file"
for page in cadensend cadensend-ftpxfer; do
    file=$root/usr/share/man/man1/$page.1.gz
    gzip -t "$file" || fail "$page.1.gz is not gzip"
    warnings=$(zcat "$file" | groff -man -ww -z 2>&1) || fail "groff on $page.1: $warnings"
    expect_equal "what groff says of $page.1" "" "$warnings"
    zcat "$file" | grep -q '^\.SH EXIT STATUS$' || fail "$page.1 has no exit status"
done
copyright=$root/usr/share/doc/cadensend/copyright
expect_equal "the copyright file's format" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$(head -n 1 "$copyright")"
grep -q '^License: ' "$copyright" || fail "the copyright file names no licence"

note "the systemd user unit and a run without windows"
unit=/usr/lib/systemd/user/cadensend.service
grep -qx "ExecStart=/usr/bin/cadensend --headless" "$root$unit" || fail "the unit does not run the program: $(<"$root$unit")"
verify=$(chroot "$root" systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
expect_equal "what systemd-analyze says of the unit" "" "$verify"
install -o "$uid" -g "$gid" -m 600 /dev/null "$root$home/password"
printf '%s\n' "$FTP_PASSWORD" >"$root$home/password"
as_user env -u QT_QPA_PLATFORM cadensend --headless --once --password-file "$home/password" \
    2>"$top/once.err" || fail "cadensend --headless --once: exit $? $(<"$top/once.err")"
[[ $(tail -n 1 "$top/once.err") =~ ^[0-9-]{10}\ [0-9:]{8}\ Upload\ completed\ \(not\ encrypted:\ the\ server\ does\ not\ offer\ TLS\)\.\ Verified\ by\ size\.$ ]] ||
    fail "cadensend --headless --once did not say it uploaded: $(<"$top/once.err")"
