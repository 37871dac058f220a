#!/usr/bin/env bash
# One test of the module under Wine: module-test.sh CASE
# The installer under test is the module followed by a stored archive. driver.exe starts
# it, watches and presses its windows, and reports; this script checks the report, the
# exit code and the destination.
set -u
name=$1
here=$(cd "$(dirname "$0")" && pwd)
: "${QUILLO_WINE_RUN:?}" "${QUILLO_WINEPREFIX:?}" "${QUILLO_MODULE:?}" "${QUILLO_DRIVER:?}" "${QUILLO_TEST_DATA:?}"

CAPTION='Quillo 自解压文件'
work=$PWD/work/$name
rm -rf "$work"
mkdir -p "$work"
cd "$work"

win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

setup=$work/setup.exe
cat "$QUILLO_MODULE" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$setup"
export QUILLO_SFX_LOG
QUILLO_SFX_LOG=$(win "$work/log.txt")

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
has_line() { grep -qxF -- "$1" "$work/driver.out"; }
has_match() { grep -qE -- "$1" "$work/driver.out"; }
no_match() { ! grep -qE -- "$1" "$work/driver.out"; }

drive() {
  "$QUILLO_WINE_RUN" "$QUILLO_WINEPREFIX" 200 "$QUILLO_DRIVER" "$@" >"$work/driver.out" 2>"$work/driver.err"
  local rc=$?
  echo "--- driver report"
  cat "$work/driver.out"
  return $rc
}

# The Unix path of a Windows path of the prefix (C: or Z:).
unix_of() {
  local p=$1
  case $p in
    [Cc]:\\*) p="$QUILLO_WINEPREFIX/drive_c/${p:3}" ;;
    [Zz]:\\*) p=${p:2} ;;
  esac
  printf '%s' "$p" | tr '\\' /
}
# A text as the driver reports it (backslashes doubled).
escaped() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
# A value of the driver report without the escaping of backslashes.
report_value() { sed -n "s/^$1//p" "$work/driver.out" | head -1 | sed 's/\\\\/\\/g'; }

# The installer gets an archive with this comment (UTF-8 here, stored in code page 936
# with CR LF line ends).
with_script() {
  printf '%s' "$1" | python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.read().replace("\n", "\r\n").encode("gbk"))' \
    >"$work/comment.txt"
  python3 "$here/with-comment.py" "$QUILLO_TEST_DATA/module/stored_tree.kez" "$work/archive.kez" \
    "$work/comment.txt"
  cat "$QUILLO_MODULE" "$work/archive.kez" >"$setup"
}

# The lines the probe program wrote (Setup and Presetup), waiting for count "done" lines.
probe_lines() {
  local count=$1
  for _ in $(seq 1 200); do
    [ "$(grep -c '^done$' "$work/probe.txt" 2>/dev/null)" -ge "$count" ] && break
    sleep 0.1
  done
  echo "--- probe report"
  cat "$work/probe.txt" 2>/dev/null
}
probe_has() { grep -qE -- "$1" "$work/probe.txt" 2>/dev/null; }
export QUILLO_PROBE_OUT QUILLO_PROBE_WIN
QUILLO_PROBE_OUT=$(win "$work/probe.txt")
QUILLO_PROBE_WIN=$(win "${QUILLO_PROBE:-/nonexistent}")

# The pane's text as the driver read it (its escapes undone), line by line, equals the
# log file.
pane_matches_log() {
  sed -n 's/^text id=103 text=//p' "$work/driver.out" | head -1 | python3 -c '
import re, sys
escapes = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}
pane = re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)), sys.stdin.read().rstrip("\n"))
log = open(sys.argv[1], encoding="utf-8").read()
sys.exit(0 if pane.splitlines() == log.splitlines() else 1)' "$work/log.txt"
}

no_probe_left() { ! ls "$1" 2>/dev/null | grep -q '^__tmp_kez_sfx_access_check_'; }

# The files of the archive, once extraction writes them.
check_tree() {
  local dest=$1
  check "top.bin extracted" test "$(stat -c %s "$dest/top.bin" 2>/dev/null)" = 65537
  check "nested file extracted" test -f "$dest/docs/deep/er/leaf.bin"
  check "empty folder extracted" test -d "$dest/empty_dir"
  check "log file names the files" grep -q '正在解压 .*top.bin' "$work/log.txt"
}

case $name in
  silent_no_window)
    dest=$work/out/silent
    drive start "\"$(win "$setup")\" -s1 \"-d$(win "$dest")\"" no-window 60000 exit
    check "exit code 0" has_line "exit 0"
    check "no window shown" has_line "no-window ok"
    check "destination created" test -d "$dest"
    check "access probe removed" no_probe_left "$dest"
    check_tree "$dest"
    ;;

  silent2_closes_itself)
    dest=$work/out/s2
    drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" exit 60000
    check "closes by itself with 0" has_line "exit 0"
    check "destination created" test -d "$dest"
    check_tree "$dest"
    ;;

  silent2_unusable_destination)
    # An elevated instance (-el) at level 2 with a destination on a drive that does not
    # exist: the dialog is shown with the field disabled, the error box names the folder,
    # and the exit code is 1. No further instance is started.
    drive start "\"$(win "$setup")\" -el -s2 -dQ:\\nowhere\\app" dialog "$CAPTION" controls \
      msgbox 错误 answer 1 exit 60000
    check "destination field disabled" has_match '^control id=101 class=ComboBox enabled=0 .*text=Q:\\\\nowhere\\\\app$'
    check "browse still enabled" has_match '^control id=102 .*enabled=1'
    check "error box in this process" has_match '^msgbox own=1 text="Q:\\\\nowhere\\\\app"\\n文件夹无法访问$'
    check "exit code 1" has_line "exit 1"
    ;;

  interactive_install)
    dest=$work/chosen/folder
    drive start "\"$(win "$setup")\"" dialog "$CAPTION" controls set 101 "$(win "$dest")" text 101 progress \
      press 1 exit 60000
    check "picture control" has_match '^control id=105 class=Static enabled=1 visible=1 text=$'
    check "destination label" has_match '^control id=-1 class=Static .* text=目标文件夹\(&D\)$'
    check "destination shows the current folder" has_line \
      "control id=101 class=ComboBox enabled=1 visible=1 text=$(win "$work" | sed 's/\\/\\\\/g')"
    check "browse button" has_match '^control id=102 class=Button enabled=1 visible=1 text=浏览\(&W\)\.\.\.$'
    check "text pane is a rich-edit control" has_match '^control id=103 class=(RichEdit|RICHEDIT|RichEdit20A|RICHEDIT20A) enabled=1 visible=1 '
    check "introduction shown" has_match '^control id=103 .*text=单击 安装 按钮开始解压。'
    check "progress label" has_match '^control id=-1 class=Static .* text=安装进度$'
    check "progress bar" has_match '^control id=104 class=msctls_progress32 '
    check "install button" has_match '^control id=1 class=Button enabled=1 visible=1 text=安装$'
    check "cancel button" has_match '^control id=2 class=Button enabled=1 visible=1 text=取消$'
    check "ten controls" test "$(grep -c '^control ' "$work/driver.out")" = 10
    check "progress starts at 0" has_line "progress 0"
    check "exit code 0" has_line "exit 0"
    check "typed destination created" test -d "$dest"
    check "access probe removed" no_probe_left "$dest"
    check_tree "$dest"
    ;;

  browse_cancelled)
    # Browse opens the system's folder browser (Wine names it 选择文件夹) with message
    # 100 as its title text; cancelling it leaves the destination as it was.
    drive start "\"$(win "$setup")\" -dC:\\kept" dialog "$CAPTION" press 102 dialog 选择文件夹 controls press 2 \
      dialog "$CAPTION" text 101 press 2 exit 60000
    check "browser shows message 100" has_match '^control id=.* text=选择目标文件夹$'
    check "destination unchanged" has_line 'text id=101 text=C:\\kept'
    check "exit code 255" has_line "exit 255"
    ;;

  cancel_during_extraction)
    # Cancel pressed while a large file is being written: the process ends with 255 at
    # the next block, the unfinished file is deleted, the file before it stays.
    : "${QUILLO_KEZ:?}"
    mkdir -p "$work/payload"
    printf 'first\r\n' >"$work/payload/a.txt"
    head -c 600000000 /dev/urandom >"$work/payload/big.bin"
    "$QUILLO_WINE_RUN" "$QUILLO_WINEPREFIX" 200 "$QUILLO_KEZ" sfx --module "$(win "$QUILLO_MODULE")" \
      -o "$(win "$setup")" --method store "$(win "$work/payload")" >/dev/null
    rm -f "$work/payload/big.bin"
    dest=$work/out/cancel
    drive start "\"$(win "$setup")\"" dialog "$CAPTION" set 101 "$(win "$dest")" press 1 \
      wait-file "$(win "$dest/payload/big.bin")" 60000 press 2 exit 60000
    check "exit code 255" has_line "exit 255"
    check "unfinished file deleted" test ! -e "$dest/payload/big.bin"
    check "earlier file kept" test -f "$dest/payload/a.txt"
    rm -f "$setup"
    ;;

  cancel_before_install)
    drive start "\"$(win "$setup")\"" dialog "$CAPTION" press 2 exit 60000
    check "exit code 255" has_line "exit 255"
    check "nothing extracted" test ! -e "$work/top.bin"
    ;;

  unwritable_destination)
    # Q: does not exist: the access test fails with "path not found", so the module
    # starts itself again through "runas". Wine may start that instance (which then
    # fails the same way and shows the error box itself) or refuse the verb (then this
    # instance shows the box and ends with 1).
    drive start "\"$(win "$setup")\" -s1 -dQ:\\nowhere\\app -pSecret \"-sp/quiet x\"" msgbox 错误 60000 answer 1 \
      exit 90000
    if has_match '^msgbox own=0 '; then
      echo "note the elevated instance was started"
      check "re-launch command line" has_match \
        '^other-process cmdline=.* -el -s2 "-dQ:\\\\nowhere\\\\app" "-pSecret" "-sp/quiet x"$'
      check "error box of the elevated instance" has_match '^msgbox own=0 text="Q:\\\\nowhere\\\\app"\\n文件夹无法访问$'
      check "this instance ends with 0 after waiting" has_line "exit 0"
    else
      echo "note the re-launch was refused"
      check "error box" has_match '^msgbox own=1 text="Q:\\\\nowhere\\\\app"\\n文件夹无法访问$'
      check "exit code 1" has_line "exit 1"
    fi
    ;;

  crc_error_close)
    # A stored file with a wrong CRC: the error line in the log pane and the log file,
    # the closing message 132, then the dialog waits with Close; exit code 3.
    cat "$QUILLO_MODULE" "$QUILLO_TEST_DATA/module/data_crc_error.kez" >"$setup"
    dest=$work/out/crc
    drive start "\"$(win "$setup")\" -s1 \"-d$(win "$dest")\"" msgbox 错误 60000 answer 1 dialog "$CAPTION" \
      text 1 wait-text 103 "CRC 失败" press 1 exit 60000
    check "closing message 132" has_match '^msgbox own=1 text=某些安装文件被破坏。\\n请下载一个最新版本或重试安装程序$'
    check "install became close" has_line "text id=1 text=关闭"
    check "error line in the pane" has_match '^text id=103 text=.*CRC 失败。'
    check "error line in the log file" grep -q 'CRC 失败。' "$work/log.txt"
    check "exit code 3" has_line "exit 3"
    check "good files kept" test -f "$dest/good.txt" -a -f "$dest/after.txt"
    ;;

  log_pane_matches_log_file)
    # The pane takes the lines of a run in batches: after the run it holds every line of
    # the log file, in the same order, the error line between the lines around it.
    cat "$QUILLO_MODULE" "$QUILLO_TEST_DATA/module/data_crc_error.kez" >"$setup"
    dest=$work/out/pane
    drive start "\"$(win "$setup")\" -s1 \"-d$(win "$dest")\"" msgbox 错误 60000 answer 1 dialog "$CAPTION" \
      text 103 press 1 exit 60000
    check "log file has the three files and the error" test "$(grep -c . "$work/log.txt")" -eq 4
    check "pane holds the lines of the log file in order" pane_matches_log
    check "exit code 3" has_line "exit 3"
    ;;

  log_pane_complete_behind_prompt)
    # The replace prompt for the last file: behind it the pane already shows every line
    # so far, the one of that file included.
    dest=$work/out/prompt
    mkdir -p "$dest"
    echo old >"$dest/top.bin"
    drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" dialog 确认文件替换 60000 dialog "$CAPTION" text 103 \
      dialog 确认文件替换 press 108 exit 60000
    check "pane holds the lines of the log file in order" pane_matches_log
    check "last line names the file asked about" test "$(tail -1 "$work/log.txt")" = "正在解压 top.bin"
    check "exit code 0" has_line "exit 0"
    check "file replaced" test "$(stat -c %s "$dest/top.bin" 2>/dev/null)" = 65537
    ;;

  message_block)
    # A message block before the archive translates the dialog texts and the error box
    # caption and widens the start dialog to 150 %.
    drive start "\"$(win "$setup")\"" dialog "$CAPTION" rect press 2 exit 60000
    base_width=$(sed -n 's/^rect x=.* w=\([0-9]*\) h=.*/\1/p' "$work/driver.out")
    python3 - "$work/block.txt" <<'PY'
import sys, zlib
def key(*parts):
    return "%08x" % (zlib.crc32(b"".join(p.encode("gbk") for p in parts)) & 0xFFFFFFFF)
records = [
    (key("$", "STARTDLG", "Quillo 自解压文件"), "Quillo Selbstentpacker"),
    (key("$", "STARTDLG"), "150*100"),
    (key("$", "STARTDLG", "安装"), "Installieren"),
    (key("s", "错误"), "Fehler"),
]
with open(sys.argv[1], "wb") as f:
    f.write(b"***messages** test block\r\n")
    for k, text in records:
        f.write(('%s="%s"\r\n' % (k, text)).encode("gbk"))
    f.write(b"\0")
PY
    cat "$QUILLO_MODULE" "$work/block.txt" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$setup"
    drive start "\"$(win "$setup")\" -el -s2 -dQ:\\nowhere" dialog "Quillo Selbstentpacker" rect controls \
      msgbox Fehler answer 1 exit 60000
    width=$(sed -n 's/^rect x=.* w=\([0-9]*\) h=.*/\1/p' "$work/driver.out")
    echo "width $base_width -> $width"
    check "translated button" has_match '^control id=1 class=Button .*text=Installieren$'
    check "untranslated texts stay" has_match '^control id=2 class=Button .*text=取消$'
    check "dialog 1.5 times as wide" test "$((width * 100 / base_width))" -ge 140 -a "$((width * 100 / base_width))" -le 155
    check "translated error caption" has_match '^msgbox own=1 '
    check "exit code 1" has_line "exit 1"
    ;;

  start_dialog_screenshot)
    out=${QUILLO_SCREENSHOTS:-$work}
    mkdir -p "$out"
    rm -f "$work/ready" "$work/done"
    # A display of its own, so that the picture shows nothing but this dialog.
    unset DISPLAY
    SHOT="$out/startdlg.png" xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
      "$@" &
      driver=$!
      for _ in $(seq 1 1200); do [ -f ready ] && break; sleep 0.1; done
      if [ -f ready ]; then
        geometry=$(sed -n "s/^rect x=\(-\?[0-9]*\) y=\(-\?[0-9]*\) w=\([0-9]*\) h=\([0-9]*\)$/\3x\4+\1+\2/p" driver.out)
        import -window root -crop "$geometry" +repage "$SHOT" && echo "screenshot $SHOT"
      fi
      touch done
      wait $driver' _ \
      "$QUILLO_WINE_RUN" "$QUILLO_WINEPREFIX" 200 "$QUILLO_DRIVER" start "\"$(win "$setup")\"" dialog "$CAPTION" \
      sleep 1500 rect touch ready wait-file done press 2 exit 60000 >"$work/driver.out" 2>"$work/driver.err"
    cat "$work/driver.out"
    check "dialog found" has_match '^rect '
    check "cancelled with 255" has_line "exit 255"
    check "screenshot saved" test -s "$out/startdlg.png"
    ;;

  script_text_title)
    # Title sets the caption; the Text commands, joined, replace the introduction.
    with_script $'; the script of a test\nTitle=脚本标题\nText=Hello\nText=<b>World</b>\n'
    drive start "\"$(win "$setup")\"" dialog 脚本标题 text 103 press 2 exit 60000
    check "caption from Title" has_line "dialog caption=脚本标题"
    check "texts in the pane" has_match '^text id=103 text=Hello.*World'
    check "no introduction" no_match '^text id=103 .*单击'
    check "exit code 255" has_line "exit 255"
    ;;

  license_declined)
    with_script $'License=许可条款\n{\n请阅读并同意。\n}\n'
    dest=$work/out/license
    drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" dialog 许可条款 text 101 press 2 exit 60000
    check "licence text shown" has_match '^text id=101 text=请阅读并同意。'
    check "exit code 255" has_line "exit 255"
    check "nothing created" test ! -e "$dest"
    ;;

  license_accepted)
    with_script $'License\n{\n请阅读并同意。\n}\n'
    dest=$work/out/license
    drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" dialog 许可 text 101 press 1 exit 60000
    check "licence text shown" has_match '^text id=101 text=请阅读并同意。'
    check "accepted: exit code 0" has_line "exit 0"
    check "destination created" test -d "$dest"
    # With -s the licence is not shown at all.
    dest=$work/out/quiet
    drive start "\"$(win "$setup")\" -s \"-d$(win "$dest")\"" no-window 60000 exit
    check "silent: no window" has_line "no-window ok"
    check "silent: exit code 0" has_line "exit 0"
    check "silent: destination created" test -d "$dest"
    ;;

  script_path_program_files)
    with_script $'Path=.\\Relative\nPath=Quillo Script Test\n'
    drive reg-get HKLM 'Software\Microsoft\Windows\CurrentVersion' ProgramFilesDir \
      start "\"$(win "$setup")\"" dialog "$CAPTION" text 101 items 101 press 2 exit 60000
    program_files=$(report_value 'reg type=1 data=')
    echo "ProgramFilesDir $program_files"
    check "ProgramFilesDir readable" test -n "$program_files"
    check "proposes the folder under ProgramFilesDir" has_line "text id=101 text=$(escaped "$program_files")\\\\Quillo Script Test"
    check "lists the relative folder" has_line "item id=101 text=Relative"
    check "lists the last folder" has_line "item id=101 text=$(escaped "$program_files")\\\\Quillo Script Test"
    check "exit code 255" has_line "exit 255"
    # -d overrides the script's Path.
    drive start "\"$(win "$setup")\" -dC:\\given" dialog "$CAPTION" text 101 items 101 press 2 exit 60000
    check "-d wins" has_line 'text id=101 text=C:\\given'
    check "no proposals" no_match '^item '
    ;;

  save_path)
    with_script $'SavePath\nPath=C:\\Quillo Saved Test\n'
    key='Software\Quillo SFX'
    value='C%%Quillo Saved Test'
    chosen=$work/chosen
    drive reg-delete HKCU "$key" "$value" start "\"$(win "$setup")\"" dialog "$CAPTION" text 101 \
      set 101 "$(win "$chosen")" press 1 exit 60000 reg-get HKCU "$key" "$value"
    check "first run proposes the script path" has_line 'text id=101 text=C:\\Quillo Saved Test'
    check "first run: exit code 0" has_line "exit 0"
    check "chosen folder remembered" has_line "reg type=1 data=$(escaped "$(win "$chosen")")"
    drive start "\"$(win "$setup")\"" dialog "$CAPTION" text 101 items 101 press 2 exit 60000 \
      reg-delete HKCU "$key" "$value"
    check "next run proposes the remembered folder" has_line "text id=101 text=$(escaped "$(win "$chosen")")"
    check "lists the script path" has_line 'item id=101 text=C:\\Quillo Saved Test'
    check "lists the remembered folder" has_line "item id=101 text=$(escaped "$(win "$chosen")")"
    ;;

  temp_mode)
    # TempMode: the question, then extraction into %TEMP%\KezSFX<n> at once; the setup
    # program is waited for, and the folder is removed at exit.
    with_script $'TempMode=继续吗?\\n确定@临时模式\nSetup="%QUILLO_PROBE_WIN%" /S\n'
    export QUILLO_PROBE_MS=1500
    drive start "\"$(win "$setup")\"" msgbox 临时模式 answer 6 exit 60000
    probe_lines 1
    check "question on two lines" has_match '^msgbox own=1 text=继续吗\?\\n确定$'
    check "exit code 0" has_line "exit 0"
    temp_folder=$(sed -n 's/^cwd=//p' "$work/probe.txt" | head -1)
    check "setup ran in a KezSFX folder" test -n "$(printf '%s' "$temp_folder" | grep -E '\\KezSFX[0-9]+$')"
    check "setup parameters" probe_has '^cmdline=.* /S$'
    check "setup was waited for" probe_has '^done$'
    check "temporary folder removed" test -n "$temp_folder" -a ! -e "$(unix_of "$temp_folder")"
    ;;

  temp_mode_refused)
    with_script $'TempMode=继续吗?@临时模式\nSetup="%QUILLO_PROBE_WIN%" /S\n'
    drive start "\"$(win "$setup")\"" msgbox 临时模式 answer 7 exit 60000
    check "refused: exit code 255" has_line "exit 255"
    check "refused: nothing run" test ! -e "$work/probe.txt"
    # With a silent switch the question is not asked.
    drive start "\"$(win "$setup")\" -s2" exit 60000
    probe_lines 1
    check "-s2: exit code 0" has_line "exit 0"
    check "-s2: no question" no_match '^msgbox '
    check "-s2: setup ran" probe_has '^done$'
    ;;

  delete_in_destination)
    dest=$work/out/delete
    mkdir -p "$dest/sub/deeper"
    touch "$dest/old.txt" "$dest/sub/deeper/x.bin" "$dest/readonly.txt"
    chmod a-w "$dest/readonly.txt"
    with_script $'Delete=*.*\n'
    drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" exit 60000
    check "exit code 0" has_line "exit 0"
    check "old file deleted" test ! -e "$dest/old.txt"
    check "read-only file deleted" test ! -e "$dest/readonly.txt"
    check "folder deleted" test ! -e "$dest/sub"
    check "nothing moved aside" test -z "$(ls "$dest" | grep '\.tmp$')"
    check_tree "$dest"
    ;;

  setup_programs)
    # Presetup before extraction, Setup after it, both in the destination; -sp replaces
    # the parameters. Setup is not waited for without TempMode. The second run replaces
    # the files of the first without asking (Overwrite).
    dest=$work/out/setup
    mkdir -p "$dest"
    cp "$QUILLO_PROBE" "$dest/tool.exe"
    with_script $'Presetup=tool.exe /pre\nSetup=tool.exe/S\nOverwrite\n'
    line="\"$(win "$setup")\" -s2 \"-d$(win "$dest")\""
    drive start "$line" exit 60000
    probe_lines 2
    check "exit code 0" has_line "exit 0"
    check "presetup first" test "$(grep -m1 '^cmdline=' "$work/probe.txt" | grep -c ' /pre$')" = 1
    check "setup split at the slash" probe_has '^cmdline=.*tool\.exe"? /S$'
    check "in the destination" grep -qxF "cwd=$(win "$dest")" "$work/probe.txt"
    check "sfxname is the module" grep -qxF "sfxname=$(win "$setup")" "$work/probe.txt"
    check "sfxcmd is its command line" grep -qxF "sfxcmd=$line" "$work/probe.txt"
    rm -f "$work/probe.txt"
    drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\" \"-sp/Q x\"" exit 60000
    probe_lines 2
    check "-sp: both get its parameters" test "$(grep -c '^cmdline=.* /Q x$' "$work/probe.txt")" = 2
    ;;

  shortcut_on_desktop)
    dest=$work/out/links
    mkdir -p "$dest"
    cp "$QUILLO_PROBE" "$dest/target.exe"
    with_script $'Shortcut=D,target.exe -x,Quillo Test Links,启动程序,Quillo Link\nShortcut=D,target.exe,Quillo Test Links\n'
    # No menu entries of the host system for these links.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    drive folder 16 start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" exit 60000
    desktop=$(report_value 'folder ')
    check "exit code 0" has_line "exit 0"
    links=$(unix_of "$desktop")/Quillo\ Test\ Links
    check "named shortcut" test -f "$links/Quillo Link.lnk"
    check "shortcut named after the target" test -f "$links/target.exe.lnk"
    drive link "$desktop\\Quillo Test Links\\Quillo Link.lnk"
    check "target" has_line "link target=$(escaped "$(win "$dest")")\\\\target.exe"
    check "arguments" has_line "link arguments=-x"
    check "working folder" has_line "link folder=$(escaped "$(win "$dest")")"
    check "description" has_line "link description=启动程序"
    rm -rf "$links"
    ;;

  *)
    echo "unknown case $name"
    exit 2
    ;;
esac

if [ -s "$work/driver.err" ]; then
  echo "--- driver errors"
  head -20 "$work/driver.err"
fi
if has_match '^fail '; then
  echo "FAIL driver: $(grep '^fail ' "$work/driver.out")"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
