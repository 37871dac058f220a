#!/usr/bin/env python3
"""Runs every command of the README's ```sh blocks, in order, in a folder of its own that
holds a folder myapp and an icon app.ico: kez is the Linux build (it signs with
osslsigncode), the modules are the Windows build's, and installers (setup*.exe ...) run
under Wine through the driver, which answers the help box, presses Install in the dialog
or watches that an unattended run shows no window. Every command must succeed.

    readme-commands.py README.md WORK_FOLDER

Environment: QUILLO_WINE_RUN, QUILLO_WINEPREFIX, QUILLO_DRIVER, QUILLO_MODULE,
QUILLO_NATIVE_KEZ (as for release-test.sh)."""
import os
import re
import shlex
import subprocess
import sys

readme, work = sys.argv[1], sys.argv[2]
env = os.environ
for name in ("QUILLO_WINE_RUN", "QUILLO_WINEPREFIX", "QUILLO_DRIVER", "QUILLO_MODULE", "QUILLO_NATIVE_KEZ"):
    if not env.get(name):
        sys.exit("%s is not set" % name)
if not os.access(env["QUILLO_NATIVE_KEZ"], os.X_OK):
    print("skipped: needs the native kez (build the native preset first)")
    sys.exit(77)

# The commands: lines of ```sh blocks, with their trailing comments and continuations.
commands = []
with open(readme, encoding="utf-8") as f:
    in_block = False
    pending = ""
    for line in f.read().split("\n"):
        if line.strip() == "```sh":
            in_block = True
            continue
        if in_block and line.strip() == "```":
            in_block = False
            continue
        if not in_block or not line.strip() or line.lstrip().startswith("#"):
            continue
        line = re.sub(r"\s+#\s.*$", "", line)
        if line.endswith("\\") and not line.startswith("setup"):
            pending += line[:-1] + " "
            continue
        commands.append(pending + line.strip())
        pending = ""

subprocess.run(["rm", "-rf", work], check=True)
os.makedirs(os.path.join(work, "myapp", "docs"))
os.makedirs(os.path.join(work, "bin"))
with open(os.path.join(work, "myapp", "myapp.exe"), "wb") as f:
    f.write(open(env["QUILLO_DRIVER"], "rb").read())
with open(os.path.join(work, "myapp", "docs", "readme.txt"), "w") as f:
    f.write("My App\r\n")
subprocess.run(["convert", "-size", "32x32", "xc:#1f2a56", "-define", "icon:auto-resize=32,16",
                os.path.join(work, "app.ico")], check=True)
os.symlink(env["QUILLO_NATIVE_KEZ"], os.path.join(work, "bin", "kez"))
shell_env = dict(env, PATH=os.path.join(work, "bin") + ":" + env["PATH"], QUILLO_SFX_MODULE=env["QUILLO_MODULE"])
# No menu entries of the host system for the shortcuts of the example script.
wine_env = dict(env, WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


failures = 0
for command in commands:
    print("$ " + command, flush=True)
    if command.startswith("setup"):
        program, _, switches = command.partition(" ")
        line = '"%s" %s' % (windows_path(os.path.join(work, program)), switches)
        words = switches.split()
        if any(w in ("/?", "-?", "--help") for w in words):
            steps = ["msgbox", "Setup switches", "60000", "answer", "1", "exit", "60000"]
        elif any(w.lower() in ("-u", "-s", "-s1") for w in words):
            steps = ["no-window", "120000", "exit"]
        elif any(w.lower() == "-s2" for w in words):
            steps = ["exit", "120000"]
        else:
            steps = ["dialog", "My App", "60000", "press", "1", "exit", "120000"]
        run = subprocess.run([env["QUILLO_WINE_RUN"], env["QUILLO_WINEPREFIX"], "200", env["QUILLO_DRIVER"],
                              "start", line] + steps, cwd=work, env=wine_env, capture_output=True, text=True)
        print(run.stdout, end="")
        ok = re.search(r"^exit 0$", run.stdout, re.M) is not None and "\nfail " not in "\n" + run.stdout
    else:
        run = subprocess.run(["bash", "-c", command], cwd=work, env=shell_env, capture_output=True, text=True)
        print(run.stdout[-2000:], end="")
        print(run.stderr[-2000:], end="")
        ok = run.returncode == 0
    print(("ok   " if ok else "FAIL ") + command, flush=True)
    failures += not ok

if len(commands) < 10:
    print("FAIL only %d commands found in %s" % (len(commands), readme))
    failures += 1
sys.exit(1 if failures else 0)
