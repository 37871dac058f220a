#!/usr/bin/env python3
"""Compares what browser_stand_in.dll recorded with what the text view must do:
check-html-record.py RECORD CASE

The expected calls, result codes and documents below are written out from the text
view's rules, not taken from the module. Prints one "ok"/"FAIL" line per check and exits
with 1 when a check failed.
"""
import os
import re
import sys

record_name, case = sys.argv[1], sys.argv[2]
failures = 0


def check(what, ok, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else "\n     " + detail))
    if not ok:
        failures += 1


try:
    with open(record_name, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
except FileNotFoundError:
    lines = []
print("--- stand-in record")
print("\n".join(lines))


def stream(instance):
    try:
        with open("%s.stream%d" % (record_name, instance), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def calls(instance):
    """The lines of one control, without their times."""
    prefix = "%d " % instance
    return [re.sub(r" tick=\d+", "", line) for line in lines if line.startswith(prefix)]


def ticks(instance, what):
    for line in lines:
        if line.startswith("%d %s" % (instance, what)):
            return int(re.search(r" tick=(\d+)", line).group(1))
    return None


# Every method of the container's site, through the interface it belongs to.
SITE_TABLE = """\
site QI IUnknown hr=00000000 result=self
site QI IOleClientSite hr=00000000 result=self
site QI IOleInPlaceSite hr=00000000 result=facet
site QI IOleInPlaceFrame hr=00000000 result=facet
site QI IDispatch hr=00000000 result=facet
site QI IOleWindow hr=80004002 result=none
site QI IOleInPlaceUIWindow hr=80004002 result=none
site QI IOleContainer hr=80004002 result=none
site QI IOleObject hr=80004002 result=none
site QI null-result hr=80004003
site AddRef=2 Release=1
site IOleClientSite.SaveObject 80004001
site IOleClientSite.GetMoniker 80004001
site IOleClientSite.GetContainer 80004002
site IOleClientSite.ShowObject 00000000
site IOleClientSite.OnShowWindow 00000000
site IOleClientSite.RequestNewObjectLayout 80004001
site IOleInPlaceSite.GetWindow 00000000 window=KezHtmlClassName
site IOleInPlaceFrame.GetWindow 00000000 same=1
site IOleInPlaceSite.ContextSensitiveHelp 80004001
site IOleInPlaceFrame.ContextSensitiveHelp 80004001
site IOleInPlaceSite.CanInPlaceActivate 00000000
site IOleInPlaceSite.OnInPlaceActivate 00000000
site IOleInPlaceSite.OnUIActivate 00000000
site IOleInPlaceSite.GetWindowContext 00000000 frame=frame document=none position=0,0,W,H clip=0,0,W,H client=1 cb=CB mdi=0 frame_window=host accelerators=none,0
site frame reference added: Release=4
site IOleInPlaceSite.Scroll 80004001
site IOleInPlaceSite.OnUIDeactivate 80004001
site IOleInPlaceSite.OnInPlaceDeactivate 00000000
site IOleInPlaceSite.DiscardUndoState 80004001
site IOleInPlaceSite.DeactivateAndUndo 80004001
site IOleInPlaceSite.OnPosRectChange 00000000
site IOleInPlaceFrame.GetBorder 80004001
site IOleInPlaceFrame.RequestBorderSpace 80004001
site IOleInPlaceFrame.SetBorderSpace 80004001
site IOleInPlaceFrame.SetActiveObject 80004001
site IOleInPlaceFrame.InsertMenus 80004001
site IOleInPlaceFrame.SetMenu 80004001
site IOleInPlaceFrame.RemoveMenus 80004001
site IOleInPlaceFrame.SetStatusText 00000000
site IOleInPlaceFrame.EnableModeless 80004001
site IOleInPlaceFrame.TranslateAccelerator 00000000
site IDispatch.GetTypeInfoCount 80004001
site IDispatch.GetTypeInfo 80004001
site IDispatch.GetIDsOfNames 80020006 id=-1
site IDispatch.Invoke 80020003"""
# The frame information is 20 bytes in the 32-bit module (32 in a 64-bit build).
SITE_TABLE = SITE_TABLE.replace("cb=CB", "cb=%d" % (32 if os.environ.get("QUILLO_WINDOWS_BITS") == "64" else 20))
SITE_TABLE = SITE_TABLE.split("\n")


def check_site_table():
    got = [line for line in lines if line.startswith("site ")]
    # The host's client size is whatever the dialog gives it.
    got = [re.sub(r"=0,0,\d+,\d+", "=0,0,W,H", line) for line in got]
    check("site: every method answers as the table says", got == SITE_TABLE, diff(SITE_TABLE, got))


def diff(expected, got):
    out = []
    for i in range(max(len(expected), len(got))):
        e = expected[i] if i < len(expected) else "(nothing)"
        g = got[i] if i < len(got) else "(nothing)"
        if e != g:
            out.append("line %d: expected %r, got %r" % (i + 1, e, g))
    return "\n     ".join(out[:8])


def control_sequence(i, mode, size, loaded_bytes=None, probe=None):
    """The calls one control gets, from creation to release."""
    w, h = size
    verbs = ["%d DoVerb %d message=none site=client index=0 parent=host position=0,0,0,0" % (i, v) for v in (-5, -1, -4)]
    seq = ["%d create iid=IUnknown mode=%s" % (i, mode), "%d SetClientSite site (references now 2)" % i, "%d InitNew" % i]
    seq += verbs
    if mode != "no-browser":
        seq += ["%d put_Offline 1" % i,
                "%d Navigate about:blank flags=empty frame=empty post_data=empty headers=empty" % i]
        if mode != "no-document":
            seq += ["%d get_Document after empty answers" % i, "%d document InitNew" % i,
                    "%d document Load bytes=%d" % (i, loaded_bytes)]
    seq.append("%d SetObjectRects position=0,0,%d,%d clip=0,0,%d,%d" % (i, w, h, w, h))
    if probe:
        pane = probe
        seq += ["%d host class=KezHtmlClassName class_style=0x828 cursor=arrow brush=6 icon=0 menu=0 style=0x50000000 "
                "id=0 text_length=0 instance=module pane=%d pane_visible=0" % (i, pane),
                "%d host size %d,%d: resized to %d,%d" % (i, w, h, w - 10, h - 20),
                "%d SetObjectRects position=0,0,%d,%d clip=0,0,%d,%d" % (i, w - 10, h - 20, w - 10, h - 20)]
    seq += ["%d Close 1" % i, "%d SetClientSite none (references left 1)" % i, "%d UIDeactivate" % i,
            "%d InPlaceDeactivate" % i, "%d destroyed" % i]
    return seq


def object_size(i):
    """The size given to the control when its host window was created."""
    for line in calls(i):
        m = re.match(r"\d+ SetObjectRects position=0,0,(\d+),(\d+) ", line)
        if m:
            return int(m.group(1)), int(m.group(2))
    return (0, 0)


BOM = b"\xef\xbb\xbf"
STYLE = b'<style>body{font-family:"Arial";font-size:12;}</style>'
HEAD = b'<head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head>'


def check_document(i, ansi_text, document, what):
    """The stream holds the document and then zeros up to 6 x length + 256 bytes."""
    data = stream(i)
    expected = document + b"\0" * (6 * len(ansi_text) + 256 - len(document))
    check("%s: stream bytes" % what, data == expected,
          "expected %r\n     got      %r" % (expected.rstrip(b"\0"), data.rstrip(b"\0")))


def check_control(i, mode, what, loaded_bytes=None, probe=None):
    size = object_size(i)
    check("%s: the control got a size" % what, size[0] > 20 and size[1] > 20, "size %r" % (size,))
    expected = control_sequence(i, mode, size, loaded_bytes, probe)
    got = calls(i)
    check("%s: call sequence" % what, got == expected, diff(expected, got))


if case == "document":
    check_site_table()
    # 1: the default introduction, replaced by 2: the script's text; 3: the licence.
    intro = stream(1)
    check("introduction: UTF-8 document with the charset head",
          intro.startswith(BOM + b"<html>" + HEAD) and intro.rstrip(b"\0").endswith(b"</html>"))
    check_control(1, "document", "introduction", loaded_bytes=len(intro))
    order = [line for line in lines if re.match(r"\d+ (create|destroyed)", line)]
    check("introduction closed before the script's text is shown", order[:3] == ["1 create iid=IUnknown mode=document",
                                                                                  "1 destroyed",
                                                                                  "2 create iid=IUnknown mode=document"],
          repr(order))

    text = "Quillo  安装".encode("gbk")
    check_control(2, "document", "script text", loaded_bytes=6 * len(text) + 256, probe=103)
    check_document(2, text, BOM + STYLE + b"<html>" + HEAD + "Quillo &nbsp;安装</html>".encode("utf-8"), "script text")

    license = "<b>粗体</b> 条款\r\n第二行  x\r\n"
    check_control(3, "document", "licence", loaded_bytes=6 * len(license.encode("gbk")) + 256, probe=101)
    check_document(3, license.encode("gbk"), BOM + b"<html>" + HEAD + (license + "</html>").encode("utf-8"), "licence")
    check("no further control", not calls(4))

elif case in ("no-browser", "load-fails", "no-document"):
    check_site_table()
    license = "<b>粗体</b><br>第二  行\r\n".encode("gbk")
    check_control(1, case, case, loaded_bytes=6 * len(license) + 256)
    if case == "load-fails":
        check_document(1, license, BOM + b"<html>" + HEAD + license.decode("gbk").encode("utf-8") + b"</html>",
                       "load-fails")
    if case == "no-document":
        waited = ticks(1, "Close") - ticks(1, "Navigate")
        print("waited %d ms for a document before falling back" % waited)
        check("no-document: the full bounded wait, then the fallback", 10000 <= waited < 30000, "%d ms" % waited)

elif case == "win95":
    license = "甲  乙\r\n".encode("gbk")
    check_control(1, "document", "win95", loaded_bytes=6 * len(license) + 256)
    check_document(1, license, STYLE + b"<html>" + "甲 &nbsp;乙\r\n</html>".encode("gbk"), "win95: ANSI, no head")

elif case == "nt40":
    check("nt40: no browser control created", not lines, "record not empty")

else:
    print("unknown case " + case)
    sys.exit(2)

sys.exit(1 if failures else 0)
