#!/usr/bin/env bash
# Starts the desktop program on its simulated cutter under a private X server, types a command
# into the terminal and saves a PNG of the main window.
#   scripts/screenshot.sh [OUTPUT.png]          (default /tmp/zel-main.png)
# Environment: ZEL_SCREENSHOT_TEXT  text typed before Enter (default "wa;"; empty types nothing)
#              ZEL_SCREENSHOT_WAIT  seconds to wait for the main window (default 30)
#              ZEL_PROGRAM          a program built elsewhere (default build/zel-vuduvo-dodud, built when missing)
# The program runs with a temporary HOME, so the user's own settings and log are untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-/tmp/zel-main.png}
case "$out" in /*) ;; *) out="$root/$out" ;; esac
text=${ZEL_SCREENSHOT_TEXT-wa;}
wait_window=${ZEL_SCREENSHOT_WAIT:-30}
program=${ZEL_PROGRAM:-$root/build/zel-vuduvo-dodud}

say() { echo "screenshot: $*" >&2; }
die() { say "$*"; exit 1; }

need_root() { # runs a command as root, or fails when that is not possible
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else return 1; fi
}

if [ -z "${ZEL_PROGRAM:-}" ] && [ ! -x "$program" ]; then
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja -DZEL_BUILD_TESTS=OFF >/dev/null
  cmake --build build --target zel-vuduvo-dodud zelctl zelsim
fi
[ -x "$program" ] || die "$program is not a program"
for tool in Xvfb xwininfo import; do
  command -v "$tool" >/dev/null 2>&1 || bash scripts/deps.sh
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing"
done
if [ -n "$text" ] && ! command -v xdotool >/dev/null 2>&1; then
  say "installing xdotool"
  need_root env DEBIAN_FRONTEND=noninteractive bash -c \
    "apt-get update >/dev/null && apt-get install -y --no-install-recommends xdotool >/dev/null" ||
    say "could not install xdotool; nothing will be typed"
fi

work=$(mktemp -d /tmp/zel-screenshot-XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  for pid in "$app_pid" "$xvfb_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A display number nobody holds; Xvfb itself refuses one that is taken, so try the next.
display=""
for n in $(seq 99 160); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then display=":$n"; break; fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$display" ] && break
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$display" ] || die "no X server could be started"
export DISPLAY=$display
say "X server on $DISPLAY"

home="$work/home"
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/state" "$home/runtime"
chmod 700 "$home/runtime"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb \
  "$program" --port sim >"$work/program.log" 2>&1 &
app_pid=$!

# Viewable top-level windows whose name starts with $1, as "id" lines.
windows_named() {
  xwininfo -root -children 2>/dev/null | awk -v want="\"$1" '
    $1 ~ /^0x/ { i = index($0, "\""); if (i && substr($0, i, length(want)) == want) print $1 }' |
    while read -r id; do
      xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
    done
}
geometry_of() { # prints "X Y W H"
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}

win=""
deadline=$((SECONDS + wait_window))
while [ $SECONDS -lt $deadline ]; do
  kill -0 "$app_pid" 2>/dev/null || { tail -n 20 "$work/program.log" "$work/xvfb.log" >&2; die "the program ended before showing its window"; }
  win=$(windows_named "Zel Vuduvo Dodud" | head -1)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { tail -n 20 "$work/program.log" >&2; die "no main window within $wait_window s"; }
say "main window $win"

# The splash sits over the main window for a few seconds; wait until it has gone.
deadline=$((SECONDS + 10))
sleep 0.5
while [ $SECONDS -lt $deadline ] && [ -n "$(windows_named "Splash - Zel Vuduvo Dodud")" ]; do sleep 0.2; done

read -r wx wy ww wh < <(geometry_of "$win")
if [ -n "$text" ] && command -v xdotool >/dev/null 2>&1; then
  # No window manager: give the window the keyboard ourselves, then click into it.
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win" || true
  xdotool mousemove --sync $((wx + ww / 2)) $((wy + wh / 2)) click 1
  xdotool type --delay 60 -- "$text"
  xdotool key Return
  say "typed \"$text\" and Enter"
fi
sleep 1
kill -0 "$app_pid" 2>/dev/null || { tail -n 20 "$work/program.log" >&2; die "the program ended while typing"; }

read -r wx wy ww wh < <(geometry_of "$win")
mkdir -p "$(dirname "$out")"
import -display "$DISPLAY" -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out"
[ -s "$out" ] || die "no picture written"
say "saved ${ww}x${wh} window picture to $out"
