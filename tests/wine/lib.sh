# What the Wine test scripts share; each sources it once it has made its folder `work`.
#   win PATH             the Windows form (Z:...) of a Unix path
#   check WHAT CMD...    runs CMD, prints "ok   WHAT" or "FAIL WHAT" and counts failures
#   drive ARGS...        driver.exe in the prefix `prefix` (default: the test prefix); its
#                        report goes to $work/driver.out and is printed
#   has_line, has_match, no_match   a line, a pattern, no pattern in the driver report
#   kez ARGS...          kez.exe under Wine, ended after $kez_seconds (default 200)
#   with_script TEXT     $setup becomes the module and the stored test tree with TEXT as
#                        the archive comment (UTF-8 here, stored in code page 936 with
#                        CR LF line ends)
lib_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

win() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

drive() {
  "$QUILLO_WINE_RUN" "${prefix:-$QUILLO_WINEPREFIX}" 200 "$QUILLO_DRIVER" "$@" >"$work/driver.out" 2>"$work/driver.err"
  local rc=$?
  echo "--- driver report"
  cat "$work/driver.out"
  return $rc
}
has_line() { grep -qxF -- "$1" "$work/driver.out"; }
has_match() { grep -qE -- "$1" "$work/driver.out"; }
no_match() { ! grep -qE -- "$1" "$work/driver.out"; }

kez() { "$QUILLO_WINE_RUN" "$QUILLO_WINEPREFIX" "${kez_seconds:-200}" "$QUILLO_KEZ" "$@"; }

with_script() {
  printf '%s' "$1" | python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.read().replace("\n", "\r\n").encode("gbk"))' \
    >"$work/comment.txt"
  python3 "$lib_here/with-comment.py" "$QUILLO_TEST_DATA/module/stored_tree.kez" "$work/archive.kez" "$work/comment.txt"
  cat "$QUILLO_MODULE" "$work/archive.kez" >"$setup"
}
