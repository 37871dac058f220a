#!/usr/bin/env python3
"""Makes the resource file of the English module from module.rc:

    english_resources.py module.rc dialog_texts_en.txt module_en.rc

The dialog templates stay in module.rc; here every quoted text that is not plain ASCII is
replaced by its English form from the table (looked up by dialog, then under "*"), the
language and the dialog font become English ones, and the string table takes the English
column of messages.def. A text without an English form, or any other character beyond
ASCII left in the result, stops the build with a message naming it."""
import re
import sys


def load_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 3 or not all(parts):
                sys.exit("%s:%d: expected DIALOG | text | English" % (path, number))
            table[(parts[0], parts[1])] = parts[2]
    return table


def rc_quote(text):
    return '"' + text.replace('"', '""') + '"'


def main(source, table_path, output):
    table = load_table(table_path)
    dialog = None
    missing = []
    out = []
    with open(source, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        m = re.match(r"^(\w+)\s+DIALOG(EX)?\b", line)
        if m:
            dialog = m.group(1)
        elif re.match(r"^(STRINGTABLE|\w+\s+(MENU|VERSIONINFO)\b)", line):
            dialog = None
        if re.match(r"^\s*LANGUAGE\b", line):
            line = "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US"
        elif re.match(r"^\s*FONT\b", line) and dialog:
            line = 'FONT 8, "MS Shell Dlg"'
        elif re.match(r"^#define QUILLO_MESSAGE\(id, zh, en\) id, zh\s*$", line):
            line = "#define QUILLO_MESSAGE(id, zh, en) id, en"
        else:
            def replace(m):
                text = m.group(1).replace('""', '"')
                if text.isascii():
                    return m.group(0)
                english = table.get((dialog, text)) or table.get(("*", text))
                if english is None:
                    missing.append("%s:%d: %s %s" % (source, number, dialog or "(no dialog)", text))
                    return m.group(0)
                return rc_quote(english)
            line = re.sub(r'"((?:[^"]|"")*)"', replace, line)
        if not line.isascii() and not line.lstrip().startswith("//"):
            missing.append("%s:%d: %s" % (source, number, line.strip()))
        out.append(line)
    if missing:
        sys.exit("no English text in %s for:\n  %s" % (table_path, "\n  ".join(dict.fromkeys(missing))))
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write("// Made by english_resources.py from module.rc: edit that file and the table.\n")
        f.write("\n".join(out))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
