#!/usr/bin/env bash
# The module as a release engineer uses it, under Wine: release-test.sh CASE
#   unattended_*     -u ends on its own, with no window, the documented exit code and the
#                    reason in the log (QUILLO_SFX_LOG)
#   help_*           /?, -?, --help show the switches and exit codes and extract nothing
#   english_*        the English module under the English locale, and both modules in
#                    both locales
#   signed_installer an installer with an icon, version information and a signature
#                    made by kez sfx, verified and installed
set -u
name=$1
here=$(cd "$(dirname "$0")" && pwd)
: "${QUILLO_WINE_RUN:?}" "${QUILLO_WINEPREFIX:?}" "${QUILLO_MODULE:?}" "${QUILLO_MODULE_EN:?}" "${QUILLO_DRIVER:?}"
: "${QUILLO_KEZ:?}" "${QUILLO_TEST_DATA:?}"

work=$PWD/work/release_$name
rm -rf "$work"
mkdir -p "$work"
cd "$work"

. "$here/lib.sh"
export QUILLO_SFX_LOG
QUILLO_SFX_LOG=$(win "$work/log.txt")

logged() { grep -qF -- "$1" "$work/log.txt" 2>/dev/null; }
last_logged() { test "$(tail -n 1 "$work/log.txt" 2>/dev/null)" = "$1"; }

# An unattended run: it must end by itself without showing any window.
unattended() {  # unattended INSTALLER SWITCHES...
  local setup=$1
  shift
  rm -f "$work/log.txt"
  drive start "\"$(win "$setup")\" -u $*" no-window 90000 exit
  echo "--- log"
  cat "$work/log.txt" 2>/dev/null
}

payload() {  # a small tree with a Chinese name
  mkdir -p "$work/app/文件夹"
  printf 'hello\r\n' >"$work/app/readme.txt"
  head -c 70000 /dev/urandom >"$work/app/文件夹/数据.bin"
}

case $name in
  unattended_unusable_destination)
    setup=$work/setup.exe
    cat "$QUILLO_MODULE" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$setup"
    # A folder below a file cannot be made ("path not found"): an interactive run would
    # ask for administrator rights and start itself again.
    touch "$work/a-file"
    unattended "$setup" "\"-d$(win "$work/a-file/app")\""
    check "no window" has_line "no-window ok"
    check "exit code 1" has_line "exit 1"
    check "no other instance" no_match '^other-process'
    check "log names the folder" logged "\"$(win "$work/a-file/app")\" 文件夹无法访问"
    check "log says no rights are asked for" logged "无人值守时不请求管理员权限"
    check "last line: exit code" last_logged "安装结束, 退出代码 1"
    # A drive that does not exist.
    unattended "$setup" "-dQ:\\nowhere"
    check "missing drive: exit code 1" has_line "exit 1"
    check "missing drive: log names it" logged '"Q:\nowhere" 文件夹无法访问'
    ;;

  unattended_damaged_installer)
    setup=$work/setup.exe
    dest=$work/out
    cat "$QUILLO_MODULE" "$QUILLO_TEST_DATA/module/data_crc_error.kez" >"$setup"
    unattended "$setup" "\"-d$(win "$dest")\""
    check "no window" has_line "no-window ok"
    check "exit code 3" has_line "exit 3"
    check "CRC error logged" logged "bad.bin CRC 失败。"
    check "closing message logged on one line" logged "某些安装文件被破坏。 请下载一个最新版本或重试安装程序"
    check "last line: exit code" last_logged "安装结束, 退出代码 3"
    check "good files kept" test -f "$dest/good.txt" -a -f "$dest/after.txt"
    # Cut in the middle of a file's data.
    cat "$QUILLO_MODULE" >"$work/cut.exe"
    head -c 40000 "$QUILLO_TEST_DATA/module/stored_tree.kez" >>"$work/cut.exe"
    unattended "$work/cut.exe" "\"-d$(win "$work/cut-out")\""
    check "cut installer: no window" has_line "no-window ok"
    check "cut installer: a failure code" has_match '^exit [1-9]'
    check "cut installer: exit code logged" grep -qE '^安装结束, 退出代码 [1-9]' "$work/log.txt"
    ;;

  unattended_password)
    payload
    kez sfx --module "$(win "$QUILLO_MODULE")" -o "$(win "$work/data.exe")" --password 'pw 密码' "$(win "$work/app")" >/dev/null
    kez sfx --module "$(win "$QUILLO_MODULE")" -o "$(win "$work/names.exe")" --password 'pw 密码' --encrypt-headers \
      "$(win "$work/app")" >/dev/null
    for kind in data names; do
      unattended "$work/$kind.exe" "\"-d$(win "$work/out-$kind-missing")\""
      check "$kind, no password: no window" has_line "no-window ok"
      check "$kind, no password: exit code 255" has_line "exit 255"
      check "$kind, no password: the reason" grep -q '需要密码, 无人值守时无法询问 (请用 -p 指定)' "$work/log.txt"
      check "$kind, no password: last line" last_logged "安装结束, 退出代码 255"
      unattended "$work/$kind.exe" "-pwrong" "\"-d$(win "$work/out-$kind-wrong")\""
      check "$kind, wrong password: no window" has_line "no-window ok"
      check "$kind, wrong password: exit code 3" has_line "exit 3"
      check "$kind, wrong password: logged" grep -q 'CRC 失败(密码错误?)' "$work/log.txt"
      unattended "$work/$kind.exe" "\"-ppw 密码\"" "\"-d$(win "$work/out-$kind")\""
      check "$kind, right password: exit code 0" has_line "exit 0"
      check "$kind, right password: extracted" cmp -s "$work/app/文件夹/数据.bin" "$work/out-$kind/app/文件夹/数据.bin"
    done
    ;;

  unattended_missing_volume)
    payload
    kez sfx --module "$(win "$QUILLO_MODULE")" -o "$(win "$work/setup.exe")" --method store --volume-size 20k \
      "$(win "$work/app")" >/dev/null
    check "volumes made" test -f "$work/setup.k02"
    rm -f "$work/setup.k01"
    unattended "$work/setup.exe" "\"-d$(win "$work/out")\""
    check "no window" has_line "no-window ok"
    # The file that continues in the missing volume is incomplete: its CRC error (3)
    # replaces the 255 of the unanswered question.
    check "exit code 3" has_line "exit 3"
    check "the missing volume named" logged "找不到压缩卷 $(win "$work/setup.k01"), 无人值守时无法询问"
    check "volume message" logged "必需的压缩卷不存在"
    check "the cut file named" logged "app\\文件夹\\数据.bin CRC 失败。"
    check "last line: exit code" last_logged "安装结束, 退出代码 3"
    ;;

  unattended_existing_files)
    # The script decides about files that exist (Overwrite); without it the run ends.
    payload
    for script in none ask replace keep; do
      case $script in
        none) printf 'Title=App\r\n' ;;
        ask) printf 'Overwrite=0\r\n' ;;
        replace) printf 'Overwrite\r\n' ;;
        keep) printf 'Overwrite=2\r\n' ;;
      esac >"$work/script-$script.txt"
      kez sfx --module "$(win "$QUILLO_MODULE")" -o "$(win "$work/$script.exe")" --comment "$(win "$work/script-$script.txt")" \
        "$(win "$work/app")" >/dev/null
      dest=$work/out-$script
      mkdir -p "$dest/app"
      printf 'old\r\n' >"$dest/app/readme.txt"
      unattended "$work/$script.exe" "\"-d$(win "$dest")\""
      check "$script: no window" has_line "no-window ok"
      case $script in
        none|ask)
          check "$script: exit code 255" has_line "exit 255"
          check "$script: the reason" logged 'app\readme.txt 已经存在, 无人值守时无法询问是否替换'
          check "$script: file kept" grep -q old "$dest/app/readme.txt" ;;
        replace)
          check "$script: exit code 0" has_line "exit 0"
          check "$script: file replaced" grep -q hello "$dest/app/readme.txt" ;;
        keep)
          check "$script: exit code 0" has_line "exit 0"
          check "$script: file kept" grep -q old "$dest/app/readme.txt"
          check "$script: the rest extracted" test -f "$dest/app/文件夹/数据.bin" ;;
      esac
    done
    ;;

  help_box)
    setup=$work/setup.exe
    cat "$QUILLO_MODULE" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$setup"
    for switch in '/?' '-?' '--help'; do
      drive start "\"$(win "$setup")\" $switch \"-d$(win "$work/out")\" -s1" msgbox 安装程序命令行开关 60000 answer 1 exit 60000
      check "$switch: box in this process" has_match '^msgbox own=1 text=用法: setup.exe \[开关\]\\n-d<文件夹>'
      check "$switch: lists -u" has_match '\\n-u\\t无人值守'
      check "$switch: lists the exit codes" has_match '退出代码: 0 成功, 1 警告, 2 致命错误, 3 数据损坏或密码错误.*255'
      check "$switch: exit code 0" has_line "exit 0"
      check "$switch: nothing extracted" test ! -e "$work/out"
    done
    # An unattended run writes the help to the log instead.
    unattended "$setup" "/?" "\"-d$(win "$work/out")\""
    check "-u /?: no window" has_line "no-window ok"
    check "-u /?: exit code 0" has_line "exit 0"
    check "-u /?: help in the log" logged "用法: setup.exe [开关]"
    check "-u /?: nothing extracted" test ! -e "$work/out"
    # Unknown switches stay ignored.
    unattended "$setup" "-x /zz --verbose" "\"-d$(win "$work/out")\""
    check "unknown switches ignored" has_line "exit 0"
    check "unknown switches: extracted" test -f "$work/out/top.bin"
    # The English module under the English locale.
    export QUILLO_WINE_LOCALE=en_US.UTF-8
    cat "$QUILLO_MODULE_EN" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$work/setup-en.exe"
    drive start "\"$(win "$work/setup-en.exe")\" -?" msgbox "Setup switches" 60000 answer 1 exit 60000
    check "English box" has_match '^msgbox own=1 text=Usage: setup-en.exe \[switches\]\\n-d<folder>\\tdestination folder'
    check "English exit codes" has_match 'Exit codes: 0 success, 1 warning'
    check "English: exit code 0" has_line "exit 0"
    ;;

  english_module_screenshot)
    # The English module's start dialog under the English locale: English texts in every
    # control (no "?" of texts the code page cannot show), and a picture of it.
    export QUILLO_WINE_LOCALE=en_US.UTF-8
    setup=$work/setup-en.exe
    cat "$QUILLO_MODULE_EN" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$setup"
    out=${QUILLO_SCREENSHOTS:-$work}
    mkdir -p "$out"
    unset DISPLAY
    SHOT="$out/startdlg-en.png" xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
      "$@" &
      driver=$!
      for _ in $(seq 1 1200); do [ -f ready ] && break; sleep 0.1; done
      if [ -f ready ]; then
        geometry=$(sed -n "s/^rect x=\(-\?[0-9]*\) y=\(-\?[0-9]*\) w=\([0-9]*\) h=\([0-9]*\)$/\3x\4+\1+\2/p" driver.out)
        import -window root -crop "$geometry" +repage "$SHOT" && echo "screenshot $SHOT"
      fi
      touch done
      wait $driver' _ \
      "$QUILLO_WINE_RUN" "$QUILLO_WINEPREFIX" 200 "$QUILLO_DRIVER" start "\"$(win "$setup")\"" \
      dialog "Quillo self-extracting file" controls sleep 1500 rect touch ready wait-file done press 2 exit 60000 \
      >"$work/driver.out" 2>"$work/driver.err"
    cat "$work/driver.out"
    check "caption" has_line "dialog caption=Quillo self-extracting file"
    check "destination label" has_match '^control id=-1 class=Static .* text=&Destination folder$'
    check "browse button" has_match '^control id=102 class=Button .* text=Bro&wse\.\.\.$'
    check "progress label" has_match '^control id=-1 class=Static .* text=Installation progress$'
    check "install button" has_match '^control id=1 class=Button .* text=Install$'
    check "cancel button" has_match '^control id=2 class=Button .* text=Cancel$'
    check "English introduction" has_match '^control id=103 .*text=Press Install to start extracting\.'
    check "no question marks" no_match '^control .*text=.*\?'
    check "cancelled with 255" has_line "exit 255"
    check "screenshot saved" test -s "$out/startdlg-en.png"
    ;;

  english_message_block)
    # The message block translates the English module's texts (keys from its English
    # resource texts) as it does the Chinese module's.
    export QUILLO_WINE_LOCALE=en_US.UTF-8
    python3 - "$work/block.txt" <<'PY'
import sys, zlib
def key(*parts):
    return "%08x" % (zlib.crc32(b"".join(p.encode("cp1252") for p in parts)) & 0xFFFFFFFF)
records = [
    (key("$", "STARTDLG", "Quillo self-extracting file"), "Quillo Selbstentpacker"),
    (key("$", "STARTDLG", "Install"), "Installieren"),
    (key("s", "Error"), "Fehler"),
    (key("s", "The folder cannot be accessed"), "Der Ordner ist nicht erreichbar"),
]
with open(sys.argv[1], "wb") as f:
    f.write(b"***messages** test block\r\n")
    for k, text in records:
        f.write(('%s="%s"\r\n' % (k, text)).encode("cp1252"))
    f.write(b"\0")
PY
    cat "$QUILLO_MODULE_EN" "$work/block.txt" "$QUILLO_TEST_DATA/module/stored_tree.kez" >"$work/setup.exe"
    drive start "\"$(win "$work/setup.exe")\" -el -s2 -dQ:\\nowhere" dialog "Quillo Selbstentpacker" controls \
      msgbox Fehler answer 1 exit 60000
    check "translated button" has_match '^control id=1 class=Button .*text=Installieren$'
    check "untranslated texts stay" has_match '^control id=2 class=Button .*text=Cancel$'
    check "translated message" has_match '^msgbox own=1 text="Q:\\\\nowhere"\\nDer Ordner ist nicht erreichbar$'
    check "exit code 1" has_line "exit 1"
    ;;

  both_modules_both_locales)
    # Each module installs a tree with Chinese names under each locale; the English
    # module shows English texts under the Chinese locale too.
    payload
    kez create -o "$(win "$work/app.kez")" "$(win "$work/app")" >/dev/null
    for module in zh en; do
      if [ $module = zh ]; then m=$QUILLO_MODULE; caption='Quillo 自解压文件'; else m=$QUILLO_MODULE_EN; caption='Quillo self-extracting file'; fi
      cat "$m" "$work/app.kez" >"$work/setup-$module.exe"
      for locale in zh_CN.UTF-8 en_US.UTF-8; do
        export QUILLO_WINE_LOCALE=$locale
        dest=$work/out-$module-$locale
        unattended "$work/setup-$module.exe" "\"-d$(win "$dest")\""
        check "$module module, $locale: exit code 0" has_line "exit 0"
        check "$module module, $locale: Chinese names extracted" cmp -s "$work/app/文件夹/数据.bin" "$dest/app/文件夹/数据.bin"
      done
    done
    export QUILLO_WINE_LOCALE=zh_CN.UTF-8
    drive start "\"$(win "$work/setup-en.exe")\"" dialog 'Quillo self-extracting file' controls press 2 exit 60000
    check "English module, Chinese locale: English texts" has_match '^control id=1 class=Button .* text=Install$'
    check "English module, Chinese locale: no question marks" no_match '^control .*text=.*\?'
    ;;

  signed_installer)
    # kez sfx on Linux gives the installer an icon, version information and a signature
    # (a certificate made here); osslsigncode verifies it, the module installs it, and
    # kez.exe reads it.
    native_kez=${QUILLO_NATIVE_KEZ:-}
    if [ -z "$native_kez" ] || [ ! -x "$native_kez" ] || ! command -v osslsigncode >/dev/null || ! command -v openssl >/dev/null; then
      echo "skipped: needs the native kez (build the native preset first), osslsigncode and openssl"
      exit 77
    fi
    payload
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
      -subj "/CN=Quillo Release Test" >/dev/null 2>&1
    # With a 128-pixel image the resources outgrow their section: the relocations move.
    convert -size 128x128 xc:'#1b8a8f' -fill '#f2a33a' -draw 'circle 64,64 64,20' -define icon:auto-resize=128,48,32,16 \
      "$work/app.ico"
    "$native_kez" sfx --module "$QUILLO_MODULE_EN" --language en -o "$work/setup.exe" --icon "$work/app.ico" \
      --product-name "Quillo Demo" --product-version 2.5.1 --company "Quillo Test Ltd" --copyright "(c) 2024 Quillo" \
      --sign-cert "$work/cert.pem" --sign-key "$work/key.pem" "$work/app" >"$work/kez.out" 2>&1
    check "kez sfx signs" test $? -eq 0
    cat "$work/kez.out"
    osslsigncode verify -CAfile "$work/cert.pem" -in "$work/setup.exe" >"$work/verify.out" 2>&1
    check "osslsigncode verify" test $? -eq 0
    grep -E 'Signature verification|Subject|Succeeded|Failed' "$work/verify.out"
    drive version "$(win "$work/setup.exe")" icon "$(win "$work/setup.exe")" 100
    check "product name" has_line "version ProductName=Quillo Demo"
    check "company" has_line "version CompanyName=Quillo Test Ltd"
    check "version text" has_line "version ProductVersion=2.5.1"
    check "fixed version" has_match '^version fixed file=2\.5\.1\.0 type=1$'
    check "description" has_line "version FileDescription=Quillo Demo Setup"
    check "copyright" has_line "version LegalCopyright=(c) 2024 Quillo"
    check "original name" has_line "version OriginalFilename=setup.exe"
    check "English translation entry" has_line "version language=1033 codepage=1200"
    check "four icon images" test "$(grep -c "^icon width=" "$work/driver.out")" = 4
    check "128 pixel image" has_match '^icon width=128 height=128 '
    check "icon loads" has_line "icon loads=1"
    unattended "$work/setup.exe" "\"-d$(win "$work/out")\""
    check "signed installer: exit code 0" has_line "exit 0"
    check "signed installer: extracted" cmp -s "$work/app/文件夹/数据.bin" "$work/out/app/文件夹/数据.bin"
    kez list "$(win "$work/setup.exe")" >"$work/list.out" 2>&1
    check "kez.exe lists it" grep -q '数据.bin' "$work/list.out"
    kez test "$(win "$work/setup.exe")" >/dev/null 2>&1
    check "kez.exe tests it" test $? -eq 0
    kez extract -C "$(win "$work/kez-out")" "$(win "$work/setup.exe")" >/dev/null 2>&1
    check "kez.exe extracts it" cmp -s "$work/app/文件夹/数据.bin" "$work/kez-out/app/文件夹/数据.bin"
    # A changed byte near the end (in the archive) breaks the signature.
    cp "$work/setup.exe" "$work/tampered.exe"
    printf 'X' | dd of="$work/tampered.exe" bs=1 seek=$(($(stat -c %s "$work/setup.exe") - 3000)) conv=notrunc 2>/dev/null
    osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >/dev/null 2>&1
    check "a changed archive fails verification" test $? -ne 0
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
if [ -f "$work/driver.out" ] && has_match '^fail '; then
  echo "FAIL driver: $(grep '^fail ' "$work/driver.out")"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
