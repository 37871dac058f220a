#!/usr/bin/env bash
# The text view under Wine: html-view-test.sh CASE
#   stand_in_*             the module hosts browser_stand_in.dll, registered under the
#                          browser control's CLSID in a Wine prefix of its own; what the
#                          stand-in recorded is compared with the expected call sequence
#                          and documents (check-html-record.py)
#   wine_control_fallback  Wine's own control, which never gets a document here (Wine has
#                          no HTML engine): the pane shows the plain rendering and the run
#                          goes on
set -u
name=$1
here=$(cd "$(dirname "$0")" && pwd)
: "${QUILLO_WINE_RUN:?}" "${QUILLO_WINEPREFIX:?}" "${QUILLO_STAND_IN_PREFIX:?}" "${QUILLO_MODULE:?}"
: "${QUILLO_DRIVER:?}" "${QUILLO_STAND_IN:?}" "${QUILLO_TEST_DATA:?}" "${QUILLO_WINDOWS_BITS:?}"

CAPTION='Quillo 自解压文件'
work=$PWD/work/html_$name
rm -rf "$work"
mkdir -p "$work"
cd "$work"

. "$here/lib.sh"

prefix=$QUILLO_WINEPREFIX
wine_in_prefix() { "$QUILLO_WINE_RUN" "$prefix" 120 "$@" >/dev/null 2>&1; }

# The installer (with_script makes it).
setup=$work/setup.exe

# The stand-in takes the place of the browser control in the test's own prefix for the
# length of this script; the control's registration is put back at the end.
CONTROL_KEY='HKLM\Software\Classes\CLSID\{8856F961-340A-11D0-A96B-00C04FD705A2}\InprocServer32'
view=/reg:$QUILLO_WINDOWS_BITS
original_server=
register_stand_in() {
  prefix=$QUILLO_STAND_IN_PREFIX
  original_server=$("$QUILLO_WINE_RUN" "$prefix" 120 reg query "$CONTROL_KEY" /ve "$view" 2>/dev/null |
    tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p; s/^ *(默认) *REG_SZ *//p' | head -1)
  echo "control server of the prefix: ${original_server:-(none)}"
  trap restore_control EXIT
  wine_in_prefix reg add "$CONTROL_KEY" /ve /d "$(win "$QUILLO_STAND_IN")" /f "$view"
  wine_in_prefix reg add "$CONTROL_KEY" /v ThreadingModel /d Apartment /f "$view"
}
restore_control() {
  if [ -n "$original_server" ]; then
    wine_in_prefix reg add "$CONTROL_KEY" /ve /d "$original_server" /f "$view"
  else
    wine_in_prefix reg delete "$CONTROL_KEY" /ve /f "$view"
  fi
}

export QUILLO_STAND_IN_LOG QUILLO_STAND_IN_MODE
record_file=$work/record.txt
QUILLO_STAND_IN_LOG=$(win "$record_file")
record_check() { python3 "$here/check-html-record.py" "$record_file" "$@" || failures=$((failures + 1)); }
wait_file() {  # the stand-in marks a control it has looked at
  for _ in $(seq 1 300); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}

case $name in
  stand_in_document)
    # The introduction, then the script's text, then the licence: three controls, each
    # created, activated, given its document and closed in the order of the container.
    register_stand_in
    QUILLO_STAND_IN_MODE=document
    with_script $'Text=Quillo  安装\nLicense=许可\n{\n<b>粗体</b> 条款  \n第二行  x\n}\n'
    drive start "\"$(win "$setup")\"" dialog 许可 60000 wait-file "$(win "$record_file.probed3")" 30000 controls \
      press 1 dialog "$CAPTION" wait-file "$(win "$record_file.probed2")" 30000 controls press 2 exit 60000
    check "exit code 255" has_line "exit 255"
    check "licence: host window over the hidden field" has_match \
      '^control id=0 class=KezHtmlClassName enabled=1 visible=1 text=$'
    check "licence: field hidden" has_match '^control id=101 class=Edit enabled=1 visible=0 '
    check "start dialog: pane hidden" has_match '^control id=103 class=[A-Za-z0-9]+ enabled=1 visible=0 '
    record_check document
    ;;

  stand_in_failures)
    # Each failure of the control ends in the plain rendering in the licence field.
    register_stand_in
    with_script $'License=许可\n{\n<b>粗体</b><br>第二  行\n}\n'
    for mode in no-browser load-fails no-document; do
      echo "=== $mode"
      rm -f "$record_file"*
      QUILLO_STAND_IN_MODE=$mode
      drive start "\"$(win "$setup")\" -s2 -dC:\\unused" dialog 许可 60000 controls press 2 exit 60000
      check "$mode: plain rendering in the field" has_line \
        'control id=101 class=Edit enabled=1 visible=1 text=粗体\r\n第二 行 '
      check "$mode: no host window left" no_match 'class=KezHtmlClassName'
      check "$mode: declined, exit code 255" has_line "exit 255"
      record_check "$mode"
    done
    ;;

  stand_in_old_systems)
    # Windows 95 gets the document in the ANSI code page without a charset head; NT 4
    # gets no browser control at all. Wine reports those versions to programs of a name
    # set up for it.
    register_stand_in
    with_script $'License\n{\n甲  乙\n}\n'
    QUILLO_STAND_IN_MODE=document
    for system in win95 nt40; do
      echo "=== $system"
      rm -f "$record_file"*
      program=$work/setup_$system.exe
      cp "$setup" "$program"
      wine_in_prefix reg add "HKCU\\Software\\Wine\\AppDefaults\\setup_$system.exe" /v Version /d "$system" /f
      drive start "\"$(win "$program")\" -s2 -dC:\\unused" dialog 许可 60000 controls press 2 exit 60000
      check "$system: declined, exit code 255" has_line "exit 255"
      record_check "$system"
      if [ "$system" = nt40 ]; then
        check "nt40: plain rendering in the field" has_line 'control id=101 class=Edit enabled=1 visible=1 text=甲 乙 '
        check "nt40: no host window left" no_match 'class=KezHtmlClassName'
      fi
      wine_in_prefix reg delete "HKCU\\Software\\Wine\\AppDefaults\\setup_$system.exe" /f
    done
    ;;

  wine_control_fallback)
    # Wine's own control in the shared prefix (its registration untouched): created, but
    # no document ever arrives, so each text waits out the bounded wait and falls back.
    # The same installer without the control (ieframe disabled) shows how long that takes.
    with_script $'Text=<b>粗体</b><br>第二\n'
    dest=$work/out
    for control in none wine; do
      echo "=== control: $control"
      if [ "$control" = none ]; then overrides='mscoree,mshtml,ieframe='; else overrides='mscoree,mshtml='; fi
      started=$(date +%s%N)
      WINEDLLOVERRIDES=$overrides drive start "\"$(win "$setup")\" \"-d$(win "$dest/$control")\"" \
        dialog "$CAPTION" 90000 controls press 1 exit 60000
      shown=$(date +%s%N)
      echo "time from start to end of the run: $(((shown - started) / 1000000)) ms"
      check "$control: plain rendering in the pane" has_match '^control id=103 class=[A-Za-z0-9]+ enabled=1 visible=1 text=粗体\\r\\n第二$'
      check "$control: no host window left" no_match 'class=KezHtmlClassName'
      check "$control: the run goes on (exit code 0)" has_line "exit 0"
      check "$control: files extracted" test -f "$dest/$control/top.bin"
      eval "elapsed_$control=$(((shown - started) / 1000000))"
    done
    echo "fallback with Wine's control costs $((elapsed_wine - elapsed_none)) ms for two texts (introduction and script text)"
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
