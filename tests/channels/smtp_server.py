#!/usr/bin/python3
"""A real SMTP server for the tests (aiosmtpd): TLS from the first byte or STARTTLS, AUTH PLAIN
and LOGIN for one user; or, in "relay" mode, aiosmtpd as it starts by default (plain, no AUTH
offered), like a local relay. With --refuse N the first N messages are refused at DATA with
a temporary error. Prints its port, stores each message it accepts in OUT (the raw message)
and OUT.envelope (MAIL FROM and RCPT TO lines), and ends when standard input closes."""
import argparse
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--mode", choices=["implicit", "starttls", "relay"], required=True)
parser.add_argument("--out", required=True)
parser.add_argument("--refuse", type=int, default=0)
args = parser.parse_args()


class Handler:
    refused = 0

    async def handle_DATA(self, server, session, envelope):
        if Handler.refused < args.refuse:
            Handler.refused += 1
            return "451 4.3.0 Mailbox busy, try again later (refusal %d)" % Handler.refused
        with open(args.out, "wb") as f:
            f.write(envelope.original_content)
        with open(args.out + ".envelope", "w") as f:
            f.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)))
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"user" and auth_data.password == b"secret"
    return AuthResult(success=ok)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(args.cert, args.key)
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]

if args.mode == "relay":
    controller = Controller(Handler(), hostname="127.0.0.1", port=port)
elif args.mode == "implicit":
    # The whole connection is TLS; aiosmtpd's own "require TLS for AUTH" only knows STARTTLS.
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                            authenticator=authenticator, auth_require_tls=False)
else:
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context, require_starttls=True,
                            authenticator=authenticator, auth_require_tls=True)
controller.start()
print(port, flush=True)
sys.stdin.read()
controller.stop()
