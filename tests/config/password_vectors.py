#!/usr/bin/python3
"""The protected password form, written from its description against python3-cryptography.

It shares no code with Parcelwick, so the vectors it writes and the values it reads back check
our C++ against another AES-256 and SHA-1.

  password_vectors.py table              writes password_vectors.tsv's content to stdout
  password_vectors.py decrypt PHRASEHEX  reads stored forms (one a line) from stdin and writes
                                         the UTF-8 bytes of each password, in hex, one a line

The passphrase of `decrypt` is given as the hex of its UTF-8 bytes, so that no locale or
command-line quoting gets between the test and this script.
"""

import base64
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

BLOCK = 16


def derive_key(passphrase: str) -> bytes:
    utf16 = passphrase.encode("utf-16-le")
    if len(utf16) == 32:  # 16 UTF-16 code units: the text is the key
        return utf16
    digest = hashes.Hash(hashes.SHA1())
    digest.update(passphrase.encode("utf-8"))
    h = digest.finalize()
    return h + h[:12]


def xor(a: bytes, b: bytes) -> bytes:
    return bytes(x ^ y for x, y in zip(a, b))


def run(cipher: Cipher, data: bytes, decrypting: bool) -> bytes:
    ctx = cipher.decryptor() if decrypting else cipher.encryptor()
    return ctx.update(data) + ctx.finalize()


def transform(key: bytes, nonce: bytes, data: bytes, decrypting: bool) -> bytes:
    iv = nonce + bytes(8)
    if len(data) < BLOCK:
        return run(Cipher(algorithms.AES(key), modes.CFB8(iv)), data, decrypting)
    r = len(data) % BLOCK
    chained = len(data) // BLOCK - (1 if r else 0)
    head = run(Cipher(algorithms.AES(key), modes.CBC(iv)), data[: chained * BLOCK], decrypting)
    if r == 0:
        return head
    # Block stealing: both of the last two blocks chain from the block before them.
    chain = (data if decrypting else head)[chained * BLOCK - BLOCK : chained * BLOCK] if chained else iv
    block_enc = lambda b: run(Cipher(algorithms.AES(key), modes.ECB()), b, False)
    block_dec = lambda b: run(Cipher(algorithms.AES(key), modes.ECB()), b, True)
    tail = data[chained * BLOCK :]
    if decrypting:
        y, x_head = tail[:BLOCK], tail[BLOCK:]
        z = xor(block_dec(y), chain)
        x = x_head + z[r:]
        return head + xor(block_dec(x), chain) + z[:r]
    last_full, remainder = tail[:BLOCK], tail[BLOCK:]
    x = block_enc(xor(last_full, chain))
    y = block_enc(xor(remainder + x[r:], chain))
    return head + y + x[:r]


def encrypt(passphrase: str, password: str, nonce: bytes) -> str:
    if not password:
        return ""
    raw = nonce + transform(derive_key(passphrase), nonce, password.encode("utf-8"), False)
    return base64.b64encode(raw).hex().upper()


def decrypt(passphrase: str, stored: str) -> bytes:
    raw = base64.b64decode(bytes.fromhex(stored), validate=True)
    if len(raw) <= 8:
        return b""
    return transform(derive_key(passphrase), raw[:8], raw[8:], True)


def path_of(n: int) -> str:
    return "cfb8" if n < BLOCK else "cbc" if n % BLOCK == 0 else "steal"


ASCII = "Secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP"
CASES = [
    ("!!QRV]{&%pe4mwbnkdFTarXEZqh", [ASCII[:n] for n in (1, 4, 15, 16, 17, 20, 31, 32, 33, 47, 48)]
     + ["пароль", "Zażółć gęślą jaźń", "\U0001F511 key"]),
    ("Sixteen chars!!!", [ASCII[:n] for n in (4, 16, 20, 33)]),
    ("Sixteen chars!!", [ASCII[:n] for n in (4, 20)]),
    ("Zażółć gęślą jaź", [ASCII[:n] for n in (5, 16, 23)]),
    ("hasło", [ASCII[:7], "zażółć-" + ASCII[:20]]),
]


def table() -> None:
    print("# Written by password_vectors.py (python3-cryptography); do not edit by hand.")
    print("# passphrase\tpassword\tUTF-8 bytes\tpath\tnonce\tstored form")
    row = 0
    for passphrase, passwords in CASES:
        for password in passwords:
            nonce = bytes((29 * row + 7 * i + 1) & 0xFF for i in range(8))
            n = len(password.encode("utf-8"))
            stored = encrypt(passphrase, password, nonce)
            assert decrypt(passphrase, stored) == password.encode("utf-8")
            print(f"{passphrase}\t{password}\t{n}\t{path_of(n)}\t{nonce.hex()}\t{stored}")
            row += 1


def main() -> int:
    sys.stdout.reconfigure(encoding="utf-8", newline="\n")  # whatever the locale says
    if sys.argv[1:] == ["table"]:
        table()
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "decrypt":
        passphrase = bytes.fromhex(sys.argv[2]).decode("utf-8")
        for line in sys.stdin:
            print(decrypt(passphrase, line.strip()).hex())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
