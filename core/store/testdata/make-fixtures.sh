#!/usr/bin/env bash
# Rebuilds the checked-in fixtures of core/store from real producers: Python's zipfile, 7-Zip,
# python-docx and LibreOffice (headless). Run it after changing what a fixture must contain:
#   core/store/testdata/make-fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"
py=/usr/bin/python3   # Debian's interpreter, which has python3-docx
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- ZIP methods -----------------------------------------------------------------------------
# The payload repeats a 34,000-character pseudo-random block, so Deflate64 must use distances beyond 32 KiB.
"$py" - "$work/payload.txt" <<'PY'
import random, sys
rng = random.Random(7)
block = "".join(rng.choice("abcdefghijklmnopqrstuvwxyzàáạảãđêơư \n") for _ in range(34000))
open(sys.argv[1], "w", encoding="utf-8").write("Xin chào\n" + block * 2)
PY
"$py" - "$work/payload.txt" zip-python.zip <<'PY'
import sys, zipfile
data = open(sys.argv[1], "rb").read()
with zipfile.ZipFile(sys.argv[2], "w") as z:
    for name, method in [("stored.txt", zipfile.ZIP_STORED), ("deflate.txt", zipfile.ZIP_DEFLATED),
                         ("bzip2.txt", zipfile.ZIP_BZIP2), ("lzma.txt", zipfile.ZIP_LZMA)]:
        z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)), data, compress_type=method)
PY
for method in Deflate64 PPMd; do
  cp "$work/payload.txt" "$work/$method.txt"
  rm -f "zip-7z-$method.zip"
  (cd "$work" && 7zz a -bd -bso0 -tzip -mm="$method" "$OLDPWD/zip-7z-$method.zip" "$method.txt")
done

