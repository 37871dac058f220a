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

. "$here/lib.sh"

setup=$work/setup.exe
cat "$QUILLO_MODULE" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$setup"
export QUILLO_SFX_LOG
QUILLO_SFX_LOG=$(win "$work/log.txt")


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
    # The longest destination a path buffer holds (1,023 characters and the NUL: 1,024
    # bytes of data) is proposed again.
    long_path="C:\\$(printf 'l%.0s' $(seq 1 1020))"
    drive reg-set HKCU "$key" "$value" "$long_path" start "\"$(win "$setup")\"" dialog "$CAPTION" text 101 press 2 \
      exit 60000 reg-delete HKCU "$key" "$value"
    check "a remembered path of 1,023 characters is proposed" has_line "text id=101 text=$(escaped "$long_path")"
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

  prompt_replace)
    # Files in the way, answered through the replace and rename dialogs.
    size_of() { stat -c %s "$1" 2>/dev/null; }
    content_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }
    dest=$work/out/replace
    mkdir -p "$dest/docs/deep/er" "$dest/nodir/inner"
    head -c 1234567 /dev/zero >"$dest/docs/readme.txt"
    chmod a-w "$dest/docs/readme.txt"
    printf 'old leaf' >"$dest/docs/deep/er/leaf.bin"
    printf 'old empty' >"$dest/empty.txt"
    printf 'old file' >"$dest/nodir/inner/file.txt"
    printf 'old top' >"$dest/top.bin"
    # Yes (read-only file), No, Rename then Cancel (asked again), Rename to a bare name
    # of 100 characters (cut to 79), Yes to all (the last file is replaced unasked).
    new_name=renamed-$(printf 'r%.0s' $(seq 1 88)).txt
    drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" \
      dialog 确认文件替换 controls press 108 closed \
      dialog 确认文件替换 text 101 press 109 closed \
      dialog 确认文件替换 text 101 press 110 dialog 重命名 controls press 2 closed \
      dialog 确认文件替换 text 101 press 110 dialog 重命名 set 102 "$new_name" press 1 closed \
      dialog 确认文件替换 text 101 press 111 exit 60000
    check "asks with the file's name" has_match '^control id=101 class=Static .*text=.*docs\\\\readme\.txt$'
    check "existing size with thousands separators" has_match '^control id=104 .*text=1,234,567 字节$'
    check "new size" has_match '^control id=105 .*text=1,903 字节$'
    check "existing date" has_match '^control id=106 .*text=修改于 [0-9]'
    check "new date, as stored" has_match '^control id=107 .*text=修改于 .*2020.* 0?3:04$'
    check "Yes: read-only file replaced" test "$(size_of "$dest/docs/readme.txt")" = 1903
    check "No: file kept" content_is "$dest/docs/deep/er/leaf.bin" 'old leaf'
    check "rename dialog shows the name twice" test "$(grep -cE '^control id=10[12] class=Edit .*text=.*empty\.txt$' "$work/driver.out")" = 2
    check "Cancel in the rename dialog asks again" test "$(grep -c '^text id=101 text=.*empty\.txt$' "$work/driver.out")" = 2
    check "Rename: existing file kept" content_is "$dest/empty.txt" 'old empty'
    check "Rename: entry under the new name's first 79 characters" test "$(size_of "$dest/${new_name:0:79}")" = 0
    check "Yes to all: this file replaced" test "$(size_of "$dest/nodir/inner/file.txt")" = 226
    check "Yes to all: later files replaced unasked" test "$(size_of "$dest/top.bin")" = 65537
    check "five replace dialogs" test "$(grep -c '^dialog caption=确认文件替换$' "$work/driver.out")" = 5
    check "exit code 0" has_line "exit 0"

    # A folder in the way of a file: no sizes shown. No to all keeps every existing file.
    dest=$work/out/no_to_all
    mkdir -p "$dest/empty.txt"
    printf 'old top' >"$dest/top.bin"
    drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" dialog 确认文件替换 controls press 112 exit 60000
    check "folder in the way: its name" has_match '^control id=101 .*text=.*empty\.txt$'
    check "folder in the way: no existing size" has_match '^control id=104 .*text=$'
    check "folder in the way: no new size of 0" has_match '^control id=105 .*text=$'
    check "folder in the way: existing date" has_match '^control id=106 .*text=修改于 '
    check "folder in the way: new date" has_match '^control id=107 .*text=修改于 '
    check "No to all: later file kept unasked" content_is "$dest/top.bin" 'old top'
    check "No to all: the other files extracted" test "$(size_of "$dest/docs/readme.txt")" = 1903
    check "No to all: exit code 0" has_line "exit 0"

    # Cancel, and the close box (id 2), end the run with 255 once the start dialog is closed.
    for answer in "press 113" close-box; do
      dest=$work/out/cancel_${answer#press }
      mkdir -p "$dest/docs"
      printf 'old readme' >"$dest/docs/readme.txt"
      drive start "\"$(win "$setup")\" -s2 \"-d$(win "$dest")\"" dialog 确认文件替换 $answer closed \
        dialog "$CAPTION" press 2 exit 60000
      check "$answer: existing file unchanged" content_is "$dest/docs/readme.txt" 'old readme'
      check "$answer: nothing after it extracted" test ! -e "$dest/top.bin"
      check "$answer: exit code 255" has_line "exit 255"
    done
    ;;

  prompt_password)
    # Encrypted installers made by kez.exe; the password is typed into the prompt.
    : "${QUILLO_KEZ:?}"
    mkdir -p "$work/payload/sub"
    printf 'first file\r\n' >"$work/payload/a.txt"
    head -c 20000 /dev/urandom >"$work/payload/sub/b.bin"
    password='pw 密码'
    for kind in data headers; do
      options=(--password "$password")
      [ $kind = headers ] && options+=(--encrypt-headers)
      "$QUILLO_WINE_RUN" "$QUILLO_WINEPREFIX" 200 "$QUILLO_KEZ" sfx --module "$(win "$QUILLO_MODULE")" \
        -o "$(win "$work/$kind.exe")" --method lz "${options[@]}" "$(win "$work/payload")" >/dev/null
    done
    same_tree() { diff -r "$work/payload" "$1/payload" >/dev/null; }

    # Typed once for every encrypted file.
    dest=$work/out/typed
    drive start "\"$(win "$work/data.exe")\" -s2 \"-d$(win "$dest")\"" dialog 输入密码 controls \
      set 101 "$password" press 1 closed exit 60000
    check "asks for a file by its name" has_match '^control id=102 class=Static .*text=.*payload\\\\(a\.txt|sub\\\\b\.bin)$'
    check "one prompt" test "$(grep -c '^dialog caption=输入密码$' "$work/driver.out")" = 1
    check "typed: exit code 0" has_line "exit 0"
    check "typed: files extracted" same_tree "$dest"

    # A wrong password is not asked again: every encrypted file fails its check.
    dest=$work/out/wrong
    drive start "\"$(win "$work/data.exe")\" -s2 \"-d$(win "$dest")\"" dialog 输入密码 set 101 wrong press 1 closed \
      msgbox 错误 answer 1 dialog "$CAPTION" wait-text 103 "密码错误" press 1 exit 60000
    check "wrong: one prompt" test "$(grep -c '^dialog caption=输入密码$' "$work/driver.out")" = 1
    check "wrong: closing message for corrupt files" has_match '^msgbox own=1 text=某些安装文件被破坏'
    check "wrong: exit code 3" has_line "exit 3"

    # Cancel for the first file: the archive ends with message 115 and, no entry having
    # been extracted before, exit code 1 (a break never replaces an error code).
    dest=$work/out/cancelled
    drive start "\"$(win "$work/data.exe")\" -s2 \"-d$(win "$dest")\"" dialog 输入密码 press 2 exit 60000
    check "cancelled: wrong password logged" grep -q '^payload\\a\.txt 的密码错误$' "$work/log.txt"
    check "cancelled: exit code 1" has_line "exit 1"
    check "cancelled: no file extracted" test ! -e "$dest/payload/a.txt" -a ! -e "$dest/payload/sub/b.bin"

    # Encrypted headers: asked when the extraction reads the first encrypted header (the
    # script is read from unencrypted headers only); Cancel ends the process with 255.
    dest=$work/out/headers
    drive start "\"$(win "$work/headers.exe")\" -s2 \"-d$(win "$dest")\"" dialog 输入密码 \
      set 101 "$password" press 1 closed exit 60000
    check "headers: one prompt" test "$(grep -c '^dialog caption=输入密码$' "$work/driver.out")" = 1
    check "headers: exit code 0" has_line "exit 0"
    check "headers: files extracted" same_tree "$dest"
    dest=$work/out/headers_cancelled
    drive start "\"$(win "$work/headers.exe")\" -s2 \"-d$(win "$dest")\"" dialog 输入密码 press 2 exit 60000
    check "headers cancelled: exit code 255" has_line "exit 255"
    check "headers cancelled: nothing extracted" test ! -e "$dest/payload"
    ;;

  prompt_next_volume)
    # An installer in two volumes whose second volume was moved away: the prompt takes
    # its new name, or is cancelled.
    : "${QUILLO_KEZ:?}"
    mkdir -p "$work/payload" "$work/elsewhere"
    head -c 100000 /dev/urandom >"$work/payload/a.bin"
    printf 'after the split file\r\n' >"$work/payload/z.txt"
    "$QUILLO_WINE_RUN" "$QUILLO_WINEPREFIX" 200 "$QUILLO_KEZ" sfx --module "$(win "$QUILLO_MODULE")" \
      -o "$(win "$work/vol.exe")" --method store --volume-size 64k "$(win "$work/payload")" >/dev/null
    check "two volumes made" test -f "$work/vol.k00" -a ! -e "$work/vol.k01"
    mv "$work/vol.k00" "$work/elsewhere/moved.k00"

    # Browse shows the open dialog titled with message 123, whose first filter lists only
    # files named like the missing volume; OK takes the edited name.
    dest=$work/out/found
    drive start "\"$(win "$work/vol.exe")\" -s2 \"-d$(win "$dest")\"" dialog 需要下一压缩卷 controls \
      press 102 dialog 下一压缩卷 items 1136 press 2 closed \
      dialog 需要下一压缩卷 set 101 "$(win "$work/elsewhere/moved.k00")" press 1 closed exit 60000
    check "asks for the next volume by name" has_match "^control id=101 class=Edit .*text=$(escaped "$(escaped "$(win "$work/vol.k00")")")\$"
    check "first filter: the volume's name" has_line "item id=1136 text=vol.k00"
    check "second filter: all files" has_match '^item id=1136 text=所有文件'
    check "found: exit code 0" has_line "exit 0"
    check "found: files extracted" diff -r "$work/payload" "$dest/payload"
    check "found: volume line logged" grep -q '^正在从 moved\.k00 中解压$' "$work/log.txt"

    # Cancel: message 119 and the archive ends; the split file, cut short, fails its CRC
    # and is not kept (exit code 3 outranks the 1 of the missing volume).
    dest=$work/out/cancelled
    drive start "\"$(win "$work/vol.exe")\" -s2 \"-d$(win "$dest")\"" dialog 需要下一压缩卷 press 2 closed \
      msgbox 错误 answer 1 dialog "$CAPTION" wait-text 103 必需的压缩卷不存在 press 1 exit 60000
    check "cancelled: message 119 then the CRC error" has_match '^text id=103 text=.*必需的压缩卷不存在\\r\\npayload\\\\a\.bin CRC 失败。'
    check "cancelled: split file not kept" test ! -e "$dest/payload/a.bin"
    check "cancelled: nothing after it extracted" test ! -e "$dest/payload/z.txt"
    check "cancelled: exit code 3" has_line "exit 3"
    ;;

  right_to_left)
    # A dialog resource named RTL mirrors the dialogs without any message block; so does
    # a block whose layout-direction record says RTL. Without either the layout stays.
    layout_is() {  # ltr or rtl: the start dialog's extended style has WS_EX_LAYOUTRTL or not
      local exstyle
      exstyle=$(sed -n 's/^style style=.* exstyle=\(0x[0-9a-f]*\)$/\1/p' "$work/driver.out")
      [ -n "$exstyle" ] || return 1
      if (( exstyle & 0x00400000 )); then [ "$1" = rtl ]; else [ "$1" = ltr ]; fi
    }
    drive start "\"$(win "$setup")\"" dialog "$CAPTION" style press 2 exit 60000
    check "plain module: left to right" layout_is ltr
    cp "$QUILLO_MODULE" "$work/rtl-module.exe"
    drive add-dialog "$(win "$work/rtl-module.exe")" RENAMEDLG RTL
    check "dialog resource RTL added" has_line "added dialog RTL"
    # Each installer is a file of its own: Wine may keep the image of a program file that
    # was just run.
    cat "$work/rtl-module.exe" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$work/rtl-setup.exe"
    drive start "\"$(win "$work/rtl-setup.exe")\"" dialog "$CAPTION" style press 2 exit 60000
    check "resource RTL: right to left" layout_is rtl
    check "resource RTL: exit code 255" has_line "exit 255"
    python3 - "$work/block.txt" <<'PY'
import sys, zlib
key = "%08x" % (zlib.crc32(b"$LTRLTR") & 0xFFFFFFFF)
with open(sys.argv[1], "wb") as f:
    f.write(b"***messages**\r\n" + key.encode() + b'="RTL"\r\n\0')
PY
    cat "$QUILLO_MODULE" "$work/block.txt" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$work/block-setup.exe"
    drive start "\"$(win "$work/block-setup.exe")\"" dialog "$CAPTION" style press 2 exit 60000
    check "block RTL: right to left" layout_is rtl
    ;;

  dialog_templates)
    # Every dialog template of the module, style bit by style bit, as the dialogs are
    # defined: controls are children and visible; push buttons, editable fields and
    # the destination box are tab stops, read-only fields are not; only the start dialog
    # is visible from its template (the licence dialog may close itself at once).
    WS_POPUP=0x80000000 WS_CHILD=0x40000000 WS_VISIBLE=0x10000000 WS_CAPTION=0x00C00000
    WS_BORDER=0x00800000 WS_VSCROLL=0x00200000 WS_SYSMENU=0x00080000 WS_MINIMIZEBOX=0x00020000
    WS_TABSTOP=0x00010000 DS_SETFONT=0x40 DS_MODALFRAME=0x80 DS_CENTER=0x800
    SS_LEFT=0 SS_CENTER=1 SS_ICON=3 SS_LEFTNOWORDWRAP=0xC SS_BITMAP=0xE SS_ETCHEDHORZ=0x10
    SS_REALSIZEIMAGE=0x800 SS_PATHELLIPSIS=0x8000
    ES_MULTILINE=0x4 ES_PASSWORD=0x20 ES_AUTOVSCROLL=0x40 ES_AUTOHSCROLL=0x80 ES_READONLY=0x800
    BS_PUSHBUTTON=0 BS_DEFPUSHBUTTON=1 BS_GROUPBOX=7 CBS_DROPDOWN=2 CBS_AUTOHSCROLL=0x40 PBS_SMOOTH=1
    FRAME="WS_POPUP|WS_CAPTION|WS_SYSMENU|DS_MODALFRAME|DS_SETFONT"
    hex() { printf '0x%08x' $(($1)); }
    dialog() {  # name style width,height caption
      echo "template name=$1 style=$(hex "$2") exstyle=0x00000000 size=$3 menu= class= font=9,宋体 caption=$4"
    }
    item() {  # id class style x,y,w,h text
      echo "item id=$1 class=$2 style=$(hex "WS_CHILD|WS_VISIBLE|$3") exstyle=0x00000000 rect=$4 text=$5"
    }
    button() { item "$1" Button "BS_PUSHBUTTON|WS_TABSTOP" "$2" "$3"; }
    default_button() { item "$1" Button "BS_DEFPUSHBUTTON|WS_TABSTOP" "$2" "$3"; }
    {
      dialog STARTDLG "$FRAME|WS_VISIBLE|WS_MINIMIZEBOX|DS_CENTER" 347,240 "Quillo 自解压文件"
      item 105 Static "SS_BITMAP|SS_REALSIZEIMAGE" 6,9,61,203 ""
      item -1 Static SS_LEFT 75,163,84,8 "目标文件夹(&D)"
      item 101 ComboBox "CBS_DROPDOWN|WS_VSCROLL|CBS_AUTOHSCROLL|WS_TABSTOP" 75,173,196,25 ""
      button 102 278,173,60,14 "浏览(&W)..."
      item 103 Edit "ES_MULTILINE|ES_AUTOVSCROLL|WS_TABSTOP" 75,9,264,147 ""
      item -1 Static SS_LEFT 75,191,84,8 "安装进度"
      item 104 msctls_progress32 "WS_BORDER|PBS_SMOOTH" 75,201,264,10 ""
      item -1 Static SS_ETCHEDHORZ 0,217,349,1 ""
      default_button 1 211,223,60,14 "安装"
      button 2 278,223,60,14 "取消"

      dialog GETPASSWORD1 "$FRAME|DS_CENTER" 183,67 "输入密码"
      item -1 Static SS_LEFT 6,8,170,8 "为加密文件输入密码(&E):"
      item 102 Static "SS_LEFT|SS_PATHELLIPSIS" 6,16,170,8 ""
      item 101 Edit "ES_PASSWORD|ES_AUTOHSCROLL|WS_BORDER|WS_TABSTOP" 6,26,170,12 ""
      default_button 1 36,48,50,14 "确定"
      button 2 96,48,50,14 "取消"

      dialog ASKNEXTVOL "$FRAME" 194,139 "需要下一压缩卷"
      item -1 Button BS_GROUPBOX 6,4,182,107 ""
      item -1 Static SS_LEFT 13,16,168,16 "你必须有下列压缩分卷才能继续解压:"
      button 102 131,36,50,14 "浏览(&B)..."
      item 101 Edit "ES_AUTOHSCROLL|WS_BORDER|WS_TABSTOP" 13,53,168,12 ""
      item -1 Static SS_LEFT 13,82,168,24 "插入带有此压缩分卷的磁盘然后单击“确定”按钮重试,或单击“取消”按钮中断解压。"
      default_button 1 42,119,50,14 "确定"
      button 2 102,119,50,14 "取消"

      dialog REPLACEFILEDLG "$FRAME" 168,145 "确认文件替换"
      item -1 Static SS_CENTER 9,8,149,8 "下列文件已经存在"
      item 101 Static "SS_PATHELLIPSIS|SS_LEFTNOWORDWRAP" 9,18,149,8 ""
      item -1 Static SS_LEFT 9,33,149,8 "你是否确实要将已经存在的文件:"
      item 102 Static SS_ICON 10,46,18,20 ""
      item 104 Static SS_LEFT 37,47,121,8 ""
      item 106 Static SS_LEFT 37,57,121,8 ""
      item -1 Static SS_LEFT 9,71,149,8 "替换为:"
      item 103 Static SS_ICON 10,84,18,20 ""
      item 105 Static SS_LEFT 37,85,121,8 ""
      item 107 Static SS_LEFT 37,95,121,8 ""
      item -1 Button BS_GROUPBOX 2,-1,164,111 ""
      default_button 108 9,115,50,13 "是(&Y)"
      button 111 59,115,50,13 "全部选是(&A)"
      button 110 109,115,50,13 "重命名(&R)"
      button 109 9,128,50,13 "否(&N)"
      button 112 59,128,50,13 "全部选否(&L)"
      button 113 109,128,50,13 "取消(&C)"

      dialog RENAMEDLG "$FRAME" 158,93 "重命名"
      item -1 Static SS_LEFT 6,11,145,8 "重命名文件:"
      item 101 Edit "ES_READONLY|ES_AUTOHSCROLL|WS_BORDER" 6,22,145,12 ""
      item -1 Static SS_LEFT 6,38,145,8 "为:"
      item 102 Edit "ES_AUTOHSCROLL|WS_BORDER|WS_TABSTOP" 6,49,145,12 ""
      default_button 1 22,74,50,14 "确定"
      button 2 83,74,50,14 "取消"
      item -1 Button BS_GROUPBOX 3,2,153,67 ""

      dialog LICENSEDLG "$FRAME|WS_MINIMIZEBOX|DS_CENTER" 347,240 "许可"
      item 102 Static "SS_BITMAP|SS_REALSIZEIMAGE" 6,9,61,186 ""
      item 101 Edit "ES_MULTILINE|ES_READONLY|ES_AUTOVSCROLL" 75,9,264,202 ""
      item -1 Static SS_ETCHEDHORZ 0,217,349,1 ""
      default_button 1 211,223,60,14 "接受"
      button 2 278,223,60,14 "拒绝"
    } >"$work/expected.txt"
    module=$(win "$QUILLO_MODULE")
    drive template "$module" STARTDLG template "$module" GETPASSWORD1 template "$module" ASKNEXTVOL \
      template "$module" REPLACEFILEDLG template "$module" RENAMEDLG template "$module" LICENSEDLG >/dev/null
    grep -E '^(template|item) ' "$work/driver.out" >"$work/actual.txt"
    diff "$work/expected.txt" "$work/actual.txt"
    check "every template as defined" cmp -s "$work/expected.txt" "$work/actual.txt"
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
