"""The standard manuscript exported by the interface's code opens in python-docx (and in
LibreOffice where installed) with every part well-formed and every word there."""
import argparse, os, shutil, subprocess, sys, tempfile, zipfile
from xml.dom import minidom

SKIP = 77

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--node", required=True)
    ap.add_argument("--make-manuscript", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    try:
        import docx  # Debian's python3-docx
    except ImportError:
        print("python-docx is not installed")
        return 1 if os.environ.get("CI") == "true" else SKIP
    os.makedirs(a.work, exist_ok=True)
    # The standard manuscript: 150,000 words over 40 chapters, titled "Chapter N".
    subprocess.run([a.node, a.make_manuscript, a.work], check=True)
    out = os.path.join(a.work, "manuscript.docx")
    expected = int(subprocess.run([a.tool, os.path.join(a.work, "chapters.json"), out],
                                  check=True, capture_output=True, text=True).stdout)
    assert expected == 150_000 + 2 * 40, f"the generator wrote {expected} words with the titles, not 150,080"
    with zipfile.ZipFile(out) as z:
        assert z.testzip() is None, "a damaged entry"
        for name in z.namelist():
            minidom.parseString(z.read(name))  # raises on a part that is not well-formed XML
        names = z.namelist()
    print("parts:", ", ".join(names))
    document = docx.Document(out)
    words = sum(len(p.text.split()) for p in document.paragraphs)
    headings = [p.text for p in document.paragraphs if p.style.name == "Heading 1"]
    print(f"python-docx: {len(document.paragraphs)} paragraphs, {words} words, {len(headings)} chapter titles")
    assert words == expected, f"python-docx reads {words} words, the chapters hold {expected}"
    assert headings == [f"Chapter {i + 1}" for i in range(40)], headings[:3]
    soffice = shutil.which("soffice")
    if soffice:
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([soffice, "--headless", f"-env:UserInstallation=file://{tmp}/profile",
                            "--convert-to", "txt:Text (encoded):UTF8", "--outdir", tmp, out],
                           check=True, capture_output=True, timeout=240)
            with open(os.path.join(tmp, "manuscript.txt"), encoding="utf-8-sig") as f:
                office_words = len(f.read().split())
        print(f"LibreOffice: {office_words} words")
        assert office_words == expected, f"LibreOffice reads {office_words} words, the chapters hold {expected}"
    else:
        print("LibreOffice is not installed: only python-docx read the file")
    return 0

if __name__ == "__main__":
    sys.exit(main())
