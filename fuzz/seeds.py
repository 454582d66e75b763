#!/usr/bin/env python3
"""Writes the seed corpora of the JSON-reading targets into fuzz/corpus/<target>/: release envelopes
sealed with kavro-world's development key (openssl signs), manifests, chunk requests and answers,
and JSON of every kind. Run from the repository's top folder; the files are committed."""
import base64
import hashlib
import json
import os
import subprocess
import tempfile

KEY = "tools/world/keys/dev-private.pem"
OTHER = "tools/world/keys/other-private.pem"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def sign(note, key=KEY):
    with tempfile.NamedTemporaryFile() as f:
        f.write(note.encode())
        f.flush()
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", f.name],
                              check=True, capture_output=True).stdout


def envelope(note, key=KEY, now=1800000000.5, sig=None):
    sig = sig if sig is not None else base64.b64encode(sign(note, key)).decode()
    return compact({"note": note, "sig": sig, "now": now})


def write(target, seeds):
    folder = os.path.join("fuzz", "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, text in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())


digest = hashlib.sha256(b"play").hexdigest()
release = compact({"kind": "kavro-release", "v": 3, "shell": {"min": "1.0", "latest": "1.2"},
                   "data": {"sha256": digest, "url": "/kavro-data/manifest.json"}, "pages": {"/play": digest}})
old = compact({"kind": "kavro-release", "v": 1, "pages": {}})
data_note = compact({"kind": "kavro-data", "v": 3})
deep_note = "[" * 2000 + "]" * 2000
write("release", {
    "ok": envelope(release),
    "ok-no-now": compact({"note": release, "sig": base64.b64encode(sign(release)).decode()}),
    "rollback": envelope(old),
    "data-kind": envelope(data_note),
    "other-key": envelope(release, key=OTHER),
    "changed-note": envelope(release + " ", sig=base64.b64encode(sign(release)).decode()),
    "deep-note-signed": envelope(deep_note),
    "sig-not-base64": envelope(release, sig="!!!!"),
})

files = {"packs/index.json": [digest, 1200], "tex/grass.png": [digest, "4096"],
         "codex/codex_0_0.json.gz": [digest, 48000], "soundtrack/theme.ogg": [digest, 9000000]}
write("manifest", {
    "manifest": compact({"kind": "kavro-data", "files": files, "codex": digest}),
    "unsafe-paths": compact({"kind": "kavro-data", "files": {
        "packs/../x": [digest, 1], "/packs/a": [digest, 1], "packs//a": [digest, 1], "models/a": [digest, 1],
        "packs/a\\b": [digest, 1], "packs/..a": [digest, 1], "packs/.hidden": [digest, 1],
        "tex/\u00e9t\u00e9.png": [digest, 2], "packs/a b%2F..": [digest, 3]}}),
    "bad-entries": compact({"kind": "kavro-data", "files": {
        "packs/a": [digest], "packs/b": {"sha": digest}, "packs/c": [1, 2], "packs/d": [digest, "12x"],
        "packs/e": [digest, -5, "extra"], "packs/f": [digest, 1e300]}}),
    "duplicate-keys": '{"kind":"kavro-data","files":{"packs/a":["%s",1],"packs/a":["%s",2]}}' % (digest, digest),
})

write("chunk_request", {
    "request": compact({"op": "chunks", "chunks": ["0,0", "5,5", "-1,3", "40,40", "0,0"]}),
    "none-held": compact({"op": "chunks", "chunks": ["100,100"]}),
    "already-marked": compact({"op": "chunks", "chunks": ["1,1"], "nocodex": ["9,9"], "codex": "old"}),
    "other-op": compact({"op": "edits", "chunks": ["0,0"]}),
    "odd-keys": compact({"op": "chunks", "chunks": ["-0,-32", "1,2,3", "99999999,1", 7, None, "a,b"]}),
})

write("chunk_answer", {
    "answer": compact({"codex": "fp", "nocodex": ["0,0", "-1,5"], "edits": {"0,0": {"1,2,3": "dirt"}}}),
    "no-edits": compact({"codex": "fp", "nocodex": ["0,0", "1,1", "2,2", "9,9"]}),
    "edits-not-object": compact({"codex": "fp", "nocodex": ["0,0"], "edits": [1], "other": True}),
    "nocodex-not-array": compact({"codex": 5, "nocodex": "0,0", "edits": {}}),
    "plain": compact({"edits": {"3,3": {"0,0,0": "air"}}}),
    "repeated": compact({"nocodex": ["0,0", "0,0", 3], "edits": {"0,0": "x", "0,0": {}}}),
    "not-json": "<html>busy</html>",
})

write("json", {
    "object": release,
    "numbers": "[0,-0,1e308,-1e-308,123456789012345678901234567890,0.1,-0.0,9007199254740993]",
    "strings": '["\\u0000","\\ud83d\\ude00","\\"\\\\\\/\\b\\f\\n\\r\\t","\u00e9"]',
    "nested-511": "[" * 511 + "]" * 511,
    "nested-513": "{\"a\":" * 513 + "1" + "}" * 513,
    "literals": ' {"t":true,"f":false,"n":null,"e":{},"a":[]} ',
    "not-utf8": b'["\xff\xfe"]',
    "trailing": "[1] x",
})
