#!/usr/bin/python3
"""A real SMTP server for the tests (aiosmtpd): TLS from the first byte or STARTTLS, AUTH PLAIN
and LOGIN for one user; or, in "relay" mode, plain, no AUTH and no SMTPUTF8 offered, like a local
relay; or "oauth": STARTTLS, with OAUTHBEARER and XOAUTH2 beside PLAIN and
LOGIN, taking any bearer token that starts with "at-Token-" and refusing others as RFC 7628 has it
(an error challenge, then 535); each mechanism used is a line of OUT.auth; or "clientcert": TLS from the
first byte that takes only a client certificate signed by --ca, no AUTH; or "utf8": as "relay", offering
SMTPUTF8 as well. With --refuse N the first N messages are refused at DATA with
a temporary error. Prints its port, stores each message it accepts in OUT (the raw message),
OUT.envelope (MAIL FROM and RCPT TO lines, UTF-8) and OUT.options (the parameters of MAIL FROM),
and ends when standard input closes."""
import argparse
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
import base64
import binascii
import json

from aiosmtpd.smtp import MISSING, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--mode", choices=["implicit", "starttls", "relay", "oauth", "clientcert", "utf8"], required=True)
parser.add_argument("--ca")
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
        with open(args.out + ".envelope", "w", encoding="utf-8") as f:
            f.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)))
        with open(args.out + ".options", "w") as f:
            f.write(" ".join(envelope.mail_options))
        return "250 OK"


class OAuthHandler(Handler):
    """The two token mechanisms as the large providers speak them."""

    @staticmethod
    def note(mechanism):
        with open(args.out + ".auth", "a") as f:
            f.write(mechanism + "\n")

    async def bearer(self, server, arguments, mechanism, token_of):
        if len(arguments) > 1:
            try:
                message = base64.b64decode(arguments[1], validate=True)
            except binascii.Error:
                return AuthResult(success=False, message="501 5.5.2 Cannot decode")
        else:
            message = await server.challenge_auth("")
            if message is MISSING:
                return AuthResult(success=False, handled=True)
        OAuthHandler.note(mechanism)
        token = token_of(message.split(b"\x01"))
        if token and token.startswith(b"at-Token-"):
            return AuthResult(success=True)
        status = json.dumps({"status": "invalid_token", "schemes": "bearer", "scope": "https://mail.example/"})
        await server.challenge_auth(status)  # the client answers with its dummy response
        return AuthResult(success=False, message="535 5.7.8 Username and Password not accepted")

    @staticmethod
    def token_in(parts):
        for part in parts:
            if part.startswith(b"auth=Bearer "):
                return part[len(b"auth=Bearer "):]
        return None

    async def auth_XOAUTH2(self, server, arguments):
        return await self.bearer(server, arguments, "XOAUTH2", OAuthHandler.token_in)

    async def auth_OAUTHBEARER(self, server, arguments):
        return await self.bearer(server, arguments, "OAUTHBEARER", OAuthHandler.token_in)


def authenticator(server, session, envelope, mechanism, auth_data):
    if args.mode == "oauth":
        OAuthHandler.note(mechanism)
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"user" and auth_data.password == b"secret"
    # Not handled: aiosmtpd then answers a refusal with 535 itself (handled=True would leave it unanswered).
    return AuthResult(success=ok, handled=False)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(args.cert, args.key)
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]

if args.mode == "clientcert":
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(args.ca)
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context)
elif args.mode == "relay":
    # aiosmtpd's Controller offers SMTPUTF8 unless told otherwise; a plain relay does not.
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, enable_SMTPUTF8=False)
elif args.mode == "utf8":
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, enable_SMTPUTF8=True)
elif args.mode == "implicit":
    # The whole connection is TLS; aiosmtpd's own "require TLS for AUTH" only knows STARTTLS.
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                            authenticator=authenticator, auth_require_tls=False)
else:
    handler = OAuthHandler() if args.mode == "oauth" else Handler()
    controller = Controller(handler, hostname="127.0.0.1", port=port, tls_context=context, require_starttls=True,
                            authenticator=authenticator, auth_require_tls=True)
controller.start()
print(port, flush=True)
sys.stdin.read()
controller.stop()
