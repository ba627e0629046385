#!/usr/bin/python3
"""ph-web's person pages and vCards against the real host and a real vCard parser (Debian's
python3-vobject): every result links to its person's page, whose vCard, and the vCard of the
whole result list, parse back to the names, emails and phones the book holds, UTF-8, commas,
semicolons and long lines included. Exit 77 (skipped) without python3-vobject, except under
CI=true, where a missing tool is a failure.

usage: web_vcard_test.py BUILD_DIR
"""
import csv
import html
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

BUILD = sys.argv[1]
BIN = os.path.join(BUILD, "bin")

try:
    import vobject
except ImportError:
    print("SKIP: python3-vobject is not installed (scripts/install-deps brings it)")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

PEOPLE = [
    # name, department, address, postal, phone, fax, email, other
    ["Alice Smith", "Research", "North Hall, Room 214", "", "+1 555 0100 2140", "",
     "alice.smith@example.org", "Group leader"],
    ["Alice Smithson", "Sales; East", "", "", "+1 555 0100 3000", "+1 555 0199 3000",
     "alice.smithson@example.org", ""],
    ["Zoë Ångström-Smith", "Forschung", "", "", "", "", "zoe@example.org",
     "Umlaute äöü ÄÖÜ ß, über fünfundsiebzig Bytes lang, damit gefaltet wird"],
]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def get(base, path):
    try:
        with urllib.request.urlopen(base + path, timeout=30) as r:
            return r.status, r.headers.get("Content-Type", ""), r.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type", ""), e.read().decode("utf-8")


def check_card(card, person):
    name, phone, email = person[0], person[4], person[6]
    if card.fn.value != name:
        fail(f"FN {card.fn.value!r}, not {name!r}")
    if card.email.value != email:
        fail(f"EMAIL of {name}: {card.email.value!r}")
    phones = sorted(t.value for t in card.contents.get("tel", []))
    expected = sorted(p for p in (phone, person[5]) if p)
    if phones != expected:
        fail(f"TEL of {name}: {phones}, not {expected}")
    if person[1] and card.org.value != [person[1]]:
        fail(f"ORG of {name}: {card.org.value!r}")
    if person[7] and card.note.value != person[7]:
        fail(f"NOTE of {name}: {card.note.value!r}")


def main():
    scratch = tempfile.mkdtemp(prefix="corvane-web-vcard-")
    procs = []
    try:
        with open(os.path.join(scratch, "people.csv"), "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["name", "department", "address", "postal", "phone", "fax", "email", "other"])
            w.writerows(PEOPLE)
        subprocess.run([os.path.join(BIN, "abook"), "import", os.path.join(scratch, "people.abk"),
                        os.path.join(scratch, "people.csv")], check=True, stdout=subprocess.DEVNULL)
        ph_port, web_port = free_port(), free_port()
        with open(os.path.join(scratch, "CORVANE.INI"), "w") as f:
            f.write(f"[CorvaneH]\nInterface : 127.0.0.1\nPort : {ph_port}\nAddressbook : people.abk\n")
        log = open(os.path.join(scratch, "processes.log"), "w")
        procs.append(subprocess.Popen([os.path.join(BIN, "corvane-host"), "--settings", scratch],
                                      stdout=log, stderr=log))
        if not wait_port(ph_port):
            fail("the host did not serve")
        procs.append(subprocess.Popen([os.path.join(BIN, "ph-web"), "--listen", f"127.0.0.1:{web_port}",
                                       "--server", f"127.0.0.1:{ph_port}"], stdout=log, stderr=log))
        if not wait_port(web_port):
            fail("ph-web did not serve")
        base = f"http://127.0.0.1:{web_port}/"

        status, _, page = get(base, "?q=smith")
        if status != 200:
            fail(f"search page: {status}")
        links = [html.unescape(l) for l in re.findall(r'<a href="(person\?[^"]*)">', page)]
        if len(links) != len(PEOPLE):
            fail(f"{len(links)} person links on the page, not {len(PEOPLE)}")
        for link, person in zip(links, PEOPLE):
            # The person's page: theirs alone, though "Alice Smith" is in "Alice Smithson" too.
            status, _, own = get(base, link)
            if status != 200 or f"<h2>{html.escape(person[0], quote=False)}</h2>" not in own:
                fail(f"{link}: {status}")
            if ("Smithson" in own) != ("Smithson" in person[0]):
                fail(f"{link} shows another person")
            status, kind, text = get(base, link.replace("person?", "person.vcf?", 1))
            if status != 200 or kind != "text/vcard; charset=utf-8":
                fail(f"vCard of {person[0]}: {status} {kind}")
            if any(len(line.encode()) > 75 for line in text.split("\r\n")):
                fail(f"vCard of {person[0]} has a line over 75 bytes")
            cards = list(vobject.readComponents(text))
            if len(cards) != 1:
                fail(f"vCard of {person[0]}: {len(cards)} cards")
            if cards[0].version.value != "4.0":
                fail(f"vCard version {cards[0].version.value}")
            check_card(cards[0], person)

        status, kind, text = get(base, "matches.vcf?q=smith")
        cards = list(vobject.readComponents(text))
        if status != 200 or len(cards) != len(PEOPLE):
            fail(f"vCards of the result list: {status}, {len(cards)} cards")
        for card, person in zip(cards, PEOPLE):
            check_card(card, person)
        if "matches.vcf?q=smith" not in page:
            fail("the result page does not link its vCards")
        for path, expected in (("person?name=Nobody", 404), ("person?email=x", 400),
                               ("person.vcf?name=a%0Ab", 400)):
            status, _, _ = get(base, path)
            if status != expected:
                fail(f"{path}: {status}, not {expected}")
        print(f"ok: {len(PEOPLE)} person pages and vCards parsed by vobject")
        return 0
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
