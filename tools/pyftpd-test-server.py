#!/usr/bin/python3
# Runs a private pyftpdlib server for tests: one virtual user with a random
# password and every permission in ROOT, active and passive mode, on HOST
# (127.0.0.1 unless told otherwise) and a port the kernel picks unless --port
# names one. Passive mode opens any free port unless --passive-ports confines
# it; its data connections, like active mode's, are made only with the control
# connection's peer.
#
#   pyftpd-test-server.py --root ROOT --env-file FILE [--host HOST] [--port PORT]
#                         [--passive-ports MIN-MAX] [--log FILE] [--verbose]
#                         [--tls-cert FILE --tls-key FILE [--implicit-tls]]
#
# --implicit-tls: the control connection speaks TLS from its first byte (the
# greeting comes after the handshake), as a server on port 990 does;
# pyftpdlib's own handler knows only AUTH TLS.
#
# Once the server listens, FILE (mode 0600) holds FTP_HOST, FTP_PORT,
# FTP_USER, FTP_PASSWORD and FTP_ROOT, and "ready PORT" goes to standard
# output. The password exists only in FILE: it is never an argument.
#
# The server ends when its standard input reaches end of file, so it goes
# away with the process that started it (which holds the other end of that
# pipe) however that process ends. By hand: run it in a terminal and press
# Ctrl-D, or feed it from `sleep infinity |`.
#
# Runs with the system's Python, where Debian's python3-pyftpdlib lives (and
# python3-openssl for --tls-cert).

import argparse
import logging
import os
import secrets
import signal
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

USER = "cadensend"
PERMISSIONS = "elradfmwMT"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="A private pyftpdlib server for tests.")
    parser.add_argument("--root", required=True, help="directory the user logs in to; must exist")
    parser.add_argument("--env-file", required=True, help="where to write FTP_HOST, FTP_PORT, ...")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 lets the kernel pick")
    parser.add_argument("--passive-ports", help="MIN-MAX: the ports passive mode may open")
    parser.add_argument("--log", help="log file (default: standard error)")
    parser.add_argument("--verbose", action="store_true", help="log every command and reply")
    parser.add_argument("--tls-cert", help="certificate file: serve explicit FTPS (AUTH TLS)")
    parser.add_argument("--tls-key", help="private key file for --tls-cert")
    parser.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte, no AUTH TLS")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        parser.error("no such directory: %s" % args.root)
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    if args.implicit_tls and not args.tls_cert:
        parser.error("--implicit-tls needs --tls-cert and --tls-key")
    if not 0 <= args.port <= 65535:
        parser.error("bad port: %d" % args.port)
    if args.passive_ports is not None:
        args.passive_ports = parse_port_range(parser, args.passive_ports)
    return args


def parse_port_range(parser, text):
    low, dash, high = text.partition("-")
    if not (dash and low.isdigit() and high.isdigit() and 1024 <= int(low) <= int(high) <= 65535):
        parser.error("--passive-ports wants MIN-MAX with 1024 <= MIN <= MAX <= 65535: %s" % text)
    return range(int(low), int(high) + 1)


def configure_logging(args):
    level = logging.DEBUG if args.verbose else logging.INFO
    form = "%(asctime)s %(levelname)s %(message)s"
    if args.log:
        logging.basicConfig(filename=args.log, level=level, format=form)
    else:
        logging.basicConfig(stream=sys.stderr, level=level, format=form)


def handler_class(args, authorizer):
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_FTPHandler

        class Handler(TLS_FTPHandler):
            certfile = args.tls_cert
            keyfile = args.tls_key

        if args.implicit_tls:

            class Handler(Handler):
                def handle(self):
                    self.secure_connection(self.ssl_context)

                # The greeting goes out under TLS.
                def handle_ssl_established(self):
                    TLS_FTPHandler.handle(self)

    else:

        class Handler(FTPHandler):
            pass

    Handler.authorizer = authorizer
    # Active mode connects only to the control connection's own peer, on an
    # unprivileged port: no bouncing through this server.
    Handler.permit_foreign_addresses = False
    Handler.permit_privileged_ports = False
    if args.passive_ports is not None:
        Handler.passive_ports = args.passive_ports
    # As the vsftpd harness: a wrong password is answered at once, and a
    # session may try as often as a test likes.
    Handler.auth_failed_timeout = 0
    Handler.max_login_attempts = 1000
    return Handler


def write_env_file(path, values):
    temporary = "%s.tmp.%d" % (path, os.getpid())
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as out:
        for key, value in values:
            out.write("%s=%s\n" % (key, value))
    os.replace(temporary, path)


def end_at_stdin_eof():
    def watch():
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        os.kill(os.getpid(), signal.SIGTERM)

    threading.Thread(target=watch, daemon=True).start()


def stop_on_sigterm(signum, frame):
    raise SystemExit(0)


def main(argv):
    args = parse_arguments(argv)
    configure_logging(args)
    signal.signal(signal.SIGTERM, stop_on_sigterm)
    root = os.path.realpath(args.root)
    password = secrets.token_urlsafe(18)
    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, password, root, perm=PERMISSIONS)
    server = FTPServer((args.host, args.port), handler_class(args, authorizer))
    host, port = server.socket.getsockname()[:2]
    write_env_file(
        args.env_file,
        [("FTP_HOST", host), ("FTP_PORT", port), ("FTP_USER", USER), ("FTP_PASSWORD", password), ("FTP_ROOT", root)],
    )
    end_at_stdin_eof()
    print("ready %d" % port, flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
