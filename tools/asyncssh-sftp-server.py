#!/usr/bin/python3
"""A second SFTP server for the tests: python3-asyncssh on 127.0.0.1.

    asyncssh-sftp-server.py DIR [--close-after BYTES] [--listen ADDRESS]
        [--host-key TYPE] [--kbdint password|two|echoed|code|none] [--no-password]
        [--window BYTES] [--max-packet BYTES] [--preamble] [--dribble]
        [--no-posix-rename] [--drop-at-rename] [--auth-banner]

Makes DIR/root (the folder the client sees as /), a fresh ed25519 host key,
a client key the account accepts (DIR/client_key), then listens on a free port
of 127.0.0.1. Once it listens it writes DIR/known_hosts ("[127.0.0.1]:PORT"
entries) and DIR/server.env (FTP_HOST, FTP_PORT, FTP_USER, FTP_PASSWORD,
FTP_ROOT, the names the FTP servers' files use) and runs until SIGTERM.
--close-after drops the connection once a download has been sent that many
bytes: an SFTP server that dies in the middle of a file. --listen takes
another address (::1). --host-key makes the host key of that type
(ssh-ed25519, ecdsa-sha2-nistp256, ssh-rsa). --kbdint offers
keyboard-interactive too (--no-password: without the password method),
asking "Password:" (password), two questions at once (two), an echoed
"Password:" (echoed) or a one-time "Verification code:" (code), or letting
the account in without a question (none); each round is written to
DIR/kbdint.log as the number of prompts and whether the account's password
came back, never the answers. --window and --max-packet are the server's
channel window and largest packet. --preamble and --dribble put a relay in
front of the server that sends two text lines before SSH's version line
(RFC 4253 4.2 allows them) or the version line a byte at a time.
--auth-banner sends a banner ("Authorized use only.") before the login.
--no-posix-rename withholds posix-rename@openssh.com (as servers other than
OpenSSH's do) and refuses it if asked anyway, so that a client has to remove
a file before it renames another over it. --drop-at-rename drops the
connection at the first plain RENAME instead of doing it: a server that dies
between the removal of the target and the rename (later ones are done).
"""
import argparse
import asyncio
import os
import secrets
import signal
import string
import sys
import warnings

warnings.filterwarnings("ignore")
import asyncssh  # noqa: E402

USER = "cadensend"


def random_password():
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(24))


KBDINT_CHALLENGES = {
    "password": [("Password: ", False)],
    "two": [("Password: ", False), ("Verification code: ", False)],
    "echoed": [("Password: ", True)],
    "code": [("Verification code: ", False)],
    "none": None,
}


class Account(asyncssh.SSHServer):
    def __init__(self, password, passwords, kbdint, log, banner):
        self._password = password
        self._passwords = passwords
        self._kbdint = kbdint
        self._log = log
        self._banner = banner
        self._conn = None

    def connection_made(self, conn):
        self._conn = conn

    def begin_auth(self, username):
        if self._banner:
            self._conn.send_auth_banner("Authorized use only.\r\nAll sessions are logged.\r\n")
        return True

    def password_auth_supported(self):
        return self._passwords

    def kbdint_auth_supported(self):
        return self._kbdint is not None

    def get_kbdint_challenge(self, username, lang, submethods):
        prompts = KBDINT_CHALLENGES[self._kbdint]
        if prompts is None:
            return username == USER
        return "", "", "", prompts

    def validate_kbdint_response(self, username, responses):
        sent = any(secrets.compare_digest(answer, self._password) for answer in responses)
        with open(self._log, "a") as out:
            out.write("prompts=%d password-sent=%s\n"
                      % (len(KBDINT_CHALLENGES[self._kbdint]), "yes" if sent else "no"))
        return (username == USER and self._kbdint == "password" and len(responses) == 1
                and secrets.compare_digest(responses[0], self._password))

    def validate_password(self, username, password):
        return username == USER and secrets.compare_digest(password, self._password)


def withhold_posix_rename():
    handler = asyncssh.sftp.SFTPServerHandler
    handler._extensions = [(name, data) for name, data in handler._extensions
                           if name != b"posix-rename@openssh.com"]
    handler._packet_handlers = {kind: process for kind, process in handler._packet_handlers.items()
                                if kind != b"posix-rename@openssh.com"}


def sftp_factory(root, close_after, drop_at_rename):
    drops_left = [1 if drop_at_rename else 0]

    class Sftp(asyncssh.SFTPServer):
        def __init__(self, chan):
            super().__init__(chan, chroot=root.encode())
            self._chan = chan
            self._sent = 0

        def read(self, file_obj, offset, size):
            data = super().read(file_obj, offset, size)
            if close_after is not None:
                self._sent += len(data)
                if self._sent > close_after:
                    self._chan.get_extra_info("connection").abort()
            return data

        def rename(self, oldpath, newpath):
            if drops_left[0] > 0:
                drops_left[0] -= 1
                self._chan.get_extra_info("connection").abort()
                raise asyncssh.SFTPFailure("dropped")
            return super().rename(oldpath, newpath)

    return Sftp


PREAMBLE = b"Welcome to the Cadensend test server.\r\nThis line is not SSH's.\r\n"


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


def front_door(address, inner_port, preamble, dribble):
    async def accepted(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(address, inner_port)
        except OSError:
            client_writer.close()
            return
        if preamble:
            client_writer.write(PREAMBLE)
        if dribble:
            line = await server_reader.readline()
            for i in range(len(line)):
                client_writer.write(line[i:i + 1])
                await client_writer.drain()
                await asyncio.sleep(0.02)
        await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer))

    return accepted


def write_file(path, text, mode=0o644):
    temporary = path + ".tmp"
    with open(temporary, "w") as out:
        out.write(text)
    os.chmod(temporary, mode)
    os.replace(temporary, path)


async def serve(args):
    directory = os.path.abspath(args.dir)
    root = os.path.join(directory, "root")
    os.makedirs(root, exist_ok=True)
    host_key = asyncssh.generate_private_key(args.host_key)
    client_key = asyncssh.generate_private_key("ssh-ed25519")
    client_key.write_private_key(os.path.join(directory, "client_key"))
    os.chmod(os.path.join(directory, "client_key"), 0o600)
    client_key.write_public_key(os.path.join(directory, "client_key.pub"))
    password = random_password()
    limits = {}
    if args.window:
        limits["window"] = args.window
    if args.max_packet:
        limits["max_pktsize"] = args.max_packet
    keys = asyncssh.SSHServerConnectionOptions(server_host_keys=[host_key])
    # As OpenSSH since 8.8: RSA keys signed with SHA-2 only.
    keys.server_host_keys.pop(b"ssh-rsa", None)
    server = await asyncssh.listen(
        args.listen,
        0,
        options=keys,
        authorized_client_keys=asyncssh.import_authorized_keys(
            client_key.export_public_key().decode()),
        server_factory=lambda: Account(password, not args.no_password, args.kbdint,
                                       os.path.join(directory, "kbdint.log"), args.auth_banner),
        sftp_factory=sftp_factory(root, args.close_after, args.drop_at_rename),
        allow_scp=False,
        login_timeout=60,
        **limits,
    )
    port = server.sockets[0].getsockname()[1]
    if args.preamble or args.dribble:
        relay = await asyncio.start_server(front_door(args.listen, port, args.preamble, args.dribble),
                                           args.listen, 0)
        port = relay.sockets[0].getsockname()[1]
    public = host_key.export_public_key().decode().strip()
    write_file(os.path.join(directory, "known_hosts"), "[%s]:%d %s\n" % (args.listen, port, public))
    write_file(os.path.join(directory, "server.env"),
               "FTP_HOST=%s\nFTP_PORT=%d\nFTP_USER=%s\nFTP_PASSWORD=%s\nFTP_ROOT=%s\n"
               % (args.listen, port, USER, password, root), 0o600)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--close-after", type=int)
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--host-key", default="ssh-ed25519",
                        choices=["ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"])
    parser.add_argument("--kbdint", choices=sorted(KBDINT_CHALLENGES))
    parser.add_argument("--no-password", action="store_true")
    parser.add_argument("--window", type=int)
    parser.add_argument("--max-packet", type=int)
    parser.add_argument("--preamble", action="store_true")
    parser.add_argument("--dribble", action="store_true")
    parser.add_argument("--no-posix-rename", action="store_true")
    parser.add_argument("--drop-at-rename", action="store_true")
    parser.add_argument("--auth-banner", action="store_true")
    args = parser.parse_args()
    if args.no_posix_rename:
        withhold_posix_rename()
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
