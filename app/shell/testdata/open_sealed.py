# Opens sealed diagnostic lines the way the support team does, independently
# of the program: reads the recipient's raw private key (hex) as the first
# argument and one sealed text per line on standard input; prints each
# opened message as hex (one line each) or "FAIL".
import base64
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

PREFIX = "\U0001F512 vns1:"

private = X25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[1]))
own_public = private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)

for line in sys.stdin.read().splitlines():
    try:
        assert line.startswith(PREFIX)
        encoded = line[len(PREFIX):]
        assert "=" not in encoded
        blob = base64.urlsafe_b64decode(encoded + "=" * (-len(encoded) % 4))
        assert blob[0] == 1
        ephemeral = blob[1:33]
        nonce = blob[33:45]
        shared = private.exchange(X25519PublicKey.from_public_bytes(ephemeral))
        key = HKDF(algorithm=hashes.SHA256(), length=32, salt=ephemeral + own_public,
                   info=b"vantora diag seal v1").derive(shared)
        print(ChaCha20Poly1305(key).decrypt(nonce, blob[45:], b"").hex())
    except Exception:
        print("FAIL")
