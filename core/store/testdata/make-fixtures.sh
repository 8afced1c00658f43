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


# --- Word: python-docx ------------------------------------------------------------------------
"$py" - office-python.docx <<'PY'
import sys, docx
d = docx.Document()
p = d.add_paragraph()
p.add_run("Xin ")
p.add_run("chào")
d.add_paragraph()
d.add_paragraph("A&B <c> \"q\" 'a'")
p = d.add_paragraph()
p.add_run("Tab")
p.add_run().add_tab()
p.add_run(" x ")  # python-docx writes xml:space="preserve" for the spaces
d.add_paragraph("&lt; stays an entity")
d.add_paragraph("Tiếng Việt có dấu   ")
d.save(sys.argv[1])
PY

# --- Word and PowerPoint: LibreOffice from flat OpenDocument sources ----------------------------
cat > "$work/lo.fodt" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
  office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text>
  <text:p>Báo cáo quý</text:p>
  <text:p>Doanh thu tăng <text:span>12%</text:span> &amp; chi phí giảm</text:p>
  <text:p/>
  <text:p>Dòng cuối</text:p>
 </office:text></office:body>
</office:document>
XML
{
  cat <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.2"
  office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
XML
  for i in $(seq 1 10); do
    cat <<XML
  <draw:page draw:name="s$i"><draw:frame svg:x="1cm" svg:y="1cm" svg:width="20cm" svg:height="3cm">
   <draw:text-box><text:p>Trang $i</text:p><text:p>Ý $i &amp; kết luận</text:p></draw:text-box>
  </draw:frame></draw:page>
XML
  done
  echo ' </office:presentation></office:body></office:document>'
} > "$work/lo.fodp"
soffice --headless --norestore "-env:UserInstallation=file://$work/profile" \
  --convert-to docx --outdir "$work" "$work/lo.fodt" >/dev/null 2>&1
soffice --headless --norestore "-env:UserInstallation=file://$work/profile" \
  --convert-to pptx --outdir "$work" "$work/lo.fodp" >/dev/null 2>&1
cp "$work/lo.docx" office-libreoffice.docx
cp "$work/lo.pptx" office-libreoffice.pptx
