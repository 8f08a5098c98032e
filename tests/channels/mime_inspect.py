"""Reads an e-mail file with Python's email package and prints what it found as JSON.

The tests compare our MIME writer against this independent reader: headers decoded
(RFC 2047), addresses split (UTF-8 ones as RFC 6532 has them), the names of the empty
groups of To:, the MIME tree with its parameters (RFC 2231) and every leaf's decoded
bytes (base64 of them), plus all defects the parser reported.
"""
import base64
import json
import sys
from email import policy
from email.parser import BytesParser


def defects_of(item):
    return [type(d).__name__ for d in getattr(item, "defects", [])]


def describe(part):
    ctype = part["content-type"]
    node = {
        "type": part.get_content_type(),
        "params": {k: str(v) for k, v in ctype.params.items()} if ctype is not None else {},
        "cte": str(part.get("content-transfer-encoding", "")),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "cid": str(part.get("content-id", "")),
        "defects": defects_of(part),
    }
    if part.is_multipart():
        node["parts"] = [describe(p) for p in part.iter_parts()]
    else:
        node["data"] = base64.b64encode(part.get_payload(decode=True) or b"").decode()
    return node


def text(value):
    """Header text as UTF-8 reads it: the parser keeps bytes outside ASCII as surrogates."""
    return value.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def addresses(msg, name):
    header = msg[name]
    if header is None:
        return None
    return [[text(a.display_name), text(a.addr_spec)] for a in header.addresses]


def empty_groups(msg, name):
    header = msg[name]
    if header is None:
        return None
    return [text(g.display_name) for g in header.groups if g.display_name is not None and not g.addresses]


raw = open(sys.argv[1], "rb").read()
msg = BytesParser(policy=policy.default).parsebytes(raw)
header_defects = []
for name, value in msg.items():
    header_defects += [name + ": " + d for d in defects_of(value)]
print(json.dumps({
    "names": [name for name, _ in msg.items()],
    "subject": str(msg["subject"]) if msg["subject"] is not None else None,
    "from": addresses(msg, "from"),
    "to": addresses(msg, "to"),
    "toGroups": empty_groups(msg, "to"),
    "replyTo": addresses(msg, "reply-to"),
    "date": msg["date"].datetime.isoformat() if msg["date"] is not None else None,
    "messageId": str(msg.get("message-id", "")),
    "headerDefects": header_defects,
    "tree": describe(msg),
}))
