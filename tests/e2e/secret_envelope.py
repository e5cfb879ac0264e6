#!/usr/bin/python3
"""Seals and opens secret envelopes with PyNaCl, written from the envelope format alone.

  secret_envelope.py seal <public-key-hex> <name> <value-file>   envelope JSON on stdout
  secret_envelope.py open <key-file> <envelope-file>             value on stdout
  secret_envelope.py public <key-file>                           public key hex on stdout

"open" also checks the layout: compact JSON, members in their order, lower-case hex of the
right lengths, an RFC 3339 UTC time with fractional seconds, and a file name that is the
SHA-256 of the file's bytes.
"""
import datetime
import hashlib
import json
import os
import re
import sys

from nacl import bindings

MEMBERS = ["version", "name", "algorithm", "public_key", "nonce", "ciphertext", "created_at"]


def read_key(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data.strip()
    if len(text) == 64:
        return bytes.fromhex(text.decode("ascii"))
    if len(data) == 32:
        return data
    sys.exit("key file is neither 64 hex digits nor 32 bytes")


def aead_key(private_key, public_key):
    shared = bindings.crypto_scalarmult(private_key, public_key)
    if shared == bytes(32):
        sys.exit("all-zero shared secret")
    return hashlib.sha256(shared).digest()


def seal(public_hex, name, value_file):
    with open(value_file, "rb") as f:
        value = f.read()
    store_public = bytes.fromhex(public_hex)
    ephemeral_private = os.urandom(32)
    ephemeral_public = bindings.crypto_scalarmult_base(ephemeral_private)
    key = aead_key(ephemeral_private, store_public)
    nonce = os.urandom(24)
    ciphertext = bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(value, None, nonce, key)
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
    envelope = {
        "version": 1,
        "name": name,
        "algorithm": "x25519-xchacha20-poly1305",
        "public_key": ephemeral_public.hex(),
        "nonce": nonce.hex(),
        "ciphertext": ciphertext.hex(),
        "created_at": created,
    }
    sys.stdout.write(json.dumps(envelope, separators=(",", ":")))


def open_envelope(key_file, envelope_file):
    with open(envelope_file, "rb") as f:
        raw = f.read()
    if hashlib.sha256(raw).hexdigest() != os.path.basename(envelope_file):
        sys.exit("file name is not the SHA-256 of the envelope")
    envelope = json.loads(raw, object_pairs_hook=lambda pairs: pairs)
    if [k for k, _ in envelope] != MEMBERS:
        sys.exit("members out of order: %r" % [k for k, _ in envelope])
    envelope = dict(envelope)
    if json.dumps(envelope, separators=(",", ":"), ensure_ascii=False).encode() != raw:
        sys.exit("not compact JSON")
    if envelope["version"] != 1 or envelope["algorithm"] != "x25519-xchacha20-poly1305":
        sys.exit("wrong version or algorithm")
    for member, digits in (("public_key", 64), ("nonce", 48)):
        if not re.fullmatch("[0-9a-f]{%d}" % digits, envelope[member]):
            sys.exit("%s is not %d lower-case hex digits" % (member, digits))
    if not re.fullmatch("([0-9a-f]{2})+", envelope["ciphertext"]):
        sys.exit("ciphertext is not lower-case hex")
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{1,9}Z", envelope["created_at"]):
        sys.exit("created_at is not RFC 3339 UTC with fractional seconds")
    private_key = read_key(key_file)
    key = aead_key(private_key, bytes.fromhex(envelope["public_key"]))
    value = bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(
        bytes.fromhex(envelope["ciphertext"]), None, bytes.fromhex(envelope["nonce"]), key)
    sys.stdout.buffer.write(value)


def public(key_file):
    sys.stdout.write(bindings.crypto_scalarmult_base(read_key(key_file)).hex())


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "seal":
        seal(*sys.argv[2:5])
    elif command == "open":
        open_envelope(*sys.argv[2:4])
    elif command == "public":
        public(sys.argv[2])
    else:
        sys.exit("unknown command " + command)
