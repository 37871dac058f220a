#!/usr/bin/env bash
# Runs a Windows program under Wine for a test:
#   run-wine.sh PREFIX TIMEOUT PROGRAM [ARGS...]
# The Wine prefix is created once per build tree (about 15 s) and reused. The locale is
# Simplified Chinese, so the ANSI code page is 936. Without a display an Xvfb server is
# started for the run.
set -u
prefix=$1; shift
limit=$1; shift

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine has no HTML engine here: its browser control is created but never gets a
# document, so every text view would wait its full 10 s before showing the plain text.
# The tests run without the control (ieframe), which gives that plain text at once; the
# text view's own tests choose the control they need.
run_overrides="${WINEDLLOVERRIDES:-mscoree,mshtml,ieframe=}"
# The prefix itself is made with the control registered.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8

# A machine whose kernel runs no 32-bit programs has only Wine's 64-bit loader: then the
# 64-bit one is called directly (the wrapper would pick the 32-bit one) and the 64-bit
# builds are the ones tested.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1 && [ -x /usr/lib/wine/wine64 ]; then
  shim="$prefix.bin"
  if [ ! -x "$shim/wine" ]; then
    mkdir -p "$shim"
    printf '#!/bin/sh\nexport WINELOADER=/usr/lib/wine/wine64\nexec /usr/lib/wine/wine64 "$@"\n' > "$shim/w.tmp"
    chmod +x "$shim/w.tmp"
    cp "$shim/w.tmp" "$shim/wine-stable"
    mv "$shim/w.tmp" "$shim/wine"
  fi
  export PATH="$shim:$PATH"
fi

with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

if [ ! -f "$prefix/.quillo-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.quillo-ready" ]; then
      with_display sh -c 'wineboot -i >/dev/null 2>&1; wineserver -w' && touch "$prefix/.quillo-ready"
    fi
  ) 9>"$prefix.lock"
fi

# Dialog fonts: the resources ask for 宋体 (SimSun); the prefix maps it to an installed
# CJK font so that the Chinese texts render.
if [ ! -f "$prefix/.quillo-fonts" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.quillo-fonts" ]; then
      key='HKCU\Software\Wine\Fonts\Replacements'
      with_display sh -c "wine reg add '$key' /v '宋体' /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1;
        wine reg add '$key' /v 'SimSun' /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1; wineserver -w" &&
        touch "$prefix/.quillo-fonts"
    fi
  ) 9>"$prefix.lock"
fi

export WINEDLLOVERRIDES="$run_overrides"
with_display timeout --kill-after=10 "$limit" wine "$@"
