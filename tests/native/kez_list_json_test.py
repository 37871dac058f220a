#!/usr/bin/env python3
"""kez list --json, read by Python's own JSON parser and compared with independent
conformance archives: their case.json gives names, sizes and times, zlib the CRC-32 of
the extracted data, and the archives' flags are known.

    kez_list_json_test.py KEZ TEST_DATA"""
import json
import os
import subprocess
import sys
import tempfile
import zlib

kez, data = sys.argv[1], sys.argv[2]
failures = 0


def check(what, ok, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else "  " + str(detail)))
    if not ok:
        failures += 1


def listing(archive):
    run = subprocess.run([kez, "list", "--json", archive], capture_output=True)
    return run.returncode, json.loads(run.stdout.decode("utf-8"))


def case_of(name):
    with open(os.path.join(data, "conformance", name, "case.json"), encoding="utf-8") as f:
        return json.load(f)


def archive_of(name):
    return os.path.join(data, "conformance", name, "archive.kez")


# Times (modification, creation, access) and sizes of entries and folders.
case = case_of("times_extended")
code, result = listing(archive_of("times_extended"))
check("times_extended: exit status 0", code == 0, code)
entries = {e["name"]: e for e in result["entries"] if e["kind"] in ("file", "folder")}
expected = dict(case["expected"]["files"])
expected.update({name: dict(fields, folder=True) for name, fields in case["expected"].get("dirs", {}).items()})
for name, fields in expected.items():
    e = entries.get(name)
    check("times_extended: %s listed" % name, e is not None)
    if e is None:
        continue
    check("%s: kind" % name, e["kind"] == ("folder" if fields.get("folder") else "file"), e["kind"])
    if "size" in fields:
        check("%s: size" % name, e["size"] == fields["size"], e["size"])
    for t in ("mtime", "ctime", "atime"):
        want = fields.get(t)
        got = e[t].replace("T", " ") if e[t] is not None else None
        if want is None and t != "mtime":
            check("%s: no %s" % (name, t), got is None, got)
        elif want is not None:
            check("%s: %s" % (name, t), got == want, "%s != %s" % (got, want))
check("times_extended: file count", result["files"] == len(case["expected"]["files"]), result["files"])

# CRC-32 of the data, against zlib over what kez extracts; sizes and Unicode names.
for name in ("unicode_encoded", "solid_lz", "stored_tree"):
    case = case_of(name)
    code, result = listing(archive_of(name))
    check("%s: exit status 0" % name, code == 0, code)
    files = {e["name"]: e for e in result["entries"] if e["kind"] == "file"}
    check("%s: every file listed" % name, set(case["expected"]["files"]) <= set(files), sorted(files))
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([kez, "extract", "-q", "-C", out, archive_of(name)], capture_output=True, check=True)
        for path, fields in case["expected"]["files"].items():
            e = files.get(path)
            if e is None:
                continue
            with open(os.path.join(out, path), "rb") as f:
                crc = zlib.crc32(f.read()) & 0xFFFFFFFF
            check("%s: %s crc32" % (name, path), int(e["crc32"], 16) == crc, "%s != %08x" % (e["crc32"], crc))
            check("%s: %s size" % (name, path), e["size"] == fields["size"], e["size"])
    check("%s: method names" % name, all(e["method"] in ("stored", "lz-1", "lz-2", "lz-3", "lz-4", "lz-5")
                                        for e in files.values()))

# The archive's flags.
code, result = listing(archive_of("solid_lz"))
check("solid_lz: flags", result["flags"] == ["solid"] and result["flags_value"] == 8, result["flags"])
check("solid_lz: entries solid after the first", all("solid" in e["flags"] for e in result["entries"][1:]
                                                     if e["kind"] == "file"))
check("solid_lz: offset", result["offset"] == 0, result["offset"])
check("solid_lz: ends with the end block", result["entries"][-1]["kind"] == "end")

# Damaged input still gives a whole JSON document, and exit status 3.
code, result = listing(archive_of("header_length_short"))
check("header_length_short: exit status 3", code == 3, code)
check("header_length_short: entries before the damage", [e["name"] for e in result["entries"]
                                                         if e["kind"] == "file"][:1] == ["before.txt"])

sys.exit(1 if failures else 0)
