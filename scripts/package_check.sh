#!/usr/bin/env bash
# Builds the Debian package in build-package/ (Release, no tests) and checks it as a fresh
# Debian 12 machine meets it: the files and their modes, the control fields, an install into
# an empty root with dpkg, the installed programs answering --version and --help, the man
# pages rendering, the completion loading, and every declared dependency resolving from
# Debian's archive on a system that has nothing installed yet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=build-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF >/dev/null
rm -f "$build"/zel-vuduvo-dodud_*.deb
cmake --build "$build" --target package
debs=("$build"/zel-vuduvo-dodud_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package_check: expected one .deb in $build, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# --- the files, each with its mode and owner; nothing else ---------------------------------
expected="-rwxr-xr-x ./usr/bin/zel-vuduvo-dodud
-rwxr-xr-x ./usr/bin/zelctl
-rwxr-xr-x ./usr/bin/zelsim
-rw-r--r-- ./usr/share/applications/zel-vuduvo-dodud.desktop
-rw-r--r-- ./usr/share/bash-completion/completions/zelctl
-rw-r--r-- ./usr/share/doc/zel-vuduvo-dodud/manual.html
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/zel-vuduvo-dodud.png
-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/zel-vuduvo-dodud.png
-rw-r--r-- ./usr/share/man/man1/zel-vuduvo-dodud.1.gz
-rw-r--r-- ./usr/share/man/man1/zelctl.1.gz
-rw-r--r-- ./usr/share/man/man1/zelsim.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | sort)
if [ "$actual" = "$(sort <<<"$expected")" ]; then
  pass "file list ($(wc -l <<<"$actual") files)"
else
  fail "file list differs (- expected, + packaged):"
  diff <(sort <<<"$expected") <(echo "$actual") >&2 || true
fi
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = "root/root" ] && pass "owned by root" || fail "owners: $owners"

# --- control fields ----------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for f in Package Version Architecture Section Maintainer Depends Description; do
  [ -n "$(field "$f")" ] || fail "control field $f is empty"
done
[ "$(field Package)" = zel-vuduvo-dodud ] || fail "Package is $(field Package)"
[[ $(field Version) == "$version"-* ]] || fail "Version $(field Version) is not the project's $version"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
awk 'length > 80 {exit 1}' <(field Description) || fail "Description has lines over 80 columns"
depends=$(field Depends)
for lib in libqt6widgets6 libqt6serialport6 libqt6charts6 qt6-qpa-plugins libc6; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done
pass "control: $(field Package) $(field Version), section $(field Section)"

# --- installed by dpkg into an empty root ------------------------------------------------------
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The root has none of the libraries installed in its own database; they are checked below.
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --root -i"; }
status=$(dpkg --root="$root" -s zel-vuduvo-dodud | sed -n 's/^Status: //p')
[ "$status" = "install ok installed" ] && pass "dpkg --root install: $status" || fail "dpkg status: $status"

# The programs run from there, on the machine's libraries, with no display.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
check_run() {  # check_run EXPECTED-START COMMAND...
  local want=$1 out
  shift
  if out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$@" 2>&1) && [[ $out == "$want"* ]]; then
    pass "${*#"$root"}: $(head -1 <<<"$out")"
  else
    fail "${*#"$root"} said: $(head -3 <<<"$out")"
  fi
}
check_run "zel-vuduvo-dodud version $version, build " "$root/usr/bin/zel-vuduvo-dodud" --version
check_run "Usage: " "$root/usr/bin/zel-vuduvo-dodud" --help
check_run "zelctl version $version, build " "$root/usr/bin/zelctl" --version
check_run "usage: zelctl" "$root/usr/bin/zelctl" --help
check_run "zelsim version $version, build " "$root/usr/bin/zelsim" --version
check_run "usage: zelsim" "$root/usr/bin/zelsim" --help
# The built-in simulated cutter answers the installed zelctl (force is 250 on a new cutter).
check_run "250" "$root/usr/bin/zelctl" -p sim get force

# --- man pages, completion, desktop entry --------------------------------------------------------
for page in zel-vuduvo-dodud zelctl zelsim; do
  file=$root/usr/share/man/man1/$page.1.gz
  if command -v man >/dev/null; then
    text=$(MANWIDTH=80 man --warnings -l "$file" 2>"$work/man.err")
    warnings=$(cat "$work/man.err")
  else
    text=$(zcat "$file")
    warnings=
  fi
  if [ -z "$warnings" ] && grep -q "^NAME" <<<"$text" && grep -q "$page" <<<"$text"; then
    pass "man $page ($(wc -l <<<"$text") lines)"
  else
    fail "man $page: ${warnings:-no NAME section}"
  fi
done
if bash -c 'source "$1" && complete -p zelctl' bash "$root/usr/share/bash-completion/completions/zelctl" >/dev/null; then
  pass "bash completion registers zelctl"
else
  fail "bash completion does not load"
fi
desktop=$root/usr/share/applications/zel-vuduvo-dodud.desktop
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "desktop entry runs '$exec_line', not in /usr/bin"
[ -f "$root/usr/share/icons/hicolor/64x64/apps/$icon.png" ] || fail "desktop entry's icon '$icon' is not installed"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
pass "desktop entry: Exec=$exec_line Icon=$icon"

# --- the dependencies, resolved as on a machine with nothing installed --------------------------
if ! apt-cache policy libc6 2>/dev/null | grep -q 'Candidate: [0-9]'; then
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq; else echo "package_check: run apt-get update first" >&2; fi
fi
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$' | sort -u)
for name in $names; do
  candidate=$(apt-cache policy "$name" 2>/dev/null | sed -n 's/^ *Candidate: //p')
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then fail "dependency $name has no installable version"; fi
done
# apt given an empty package database must find every package the .deb needs, down to libc.
empty=$work/empty-status
: >"$empty"
if plan=$(apt-get install --simulate --no-install-recommends -o Dir::State::status="$empty" \
  -o Debug::NoLocking=1 "./$deb" 2>&1); then
  count=$(grep -c '^Inst ' <<<"$plan" || true)
  pass "a clean system installs it with $count packages, every dependency from the archive"
else
  fail "apt cannot resolve the dependencies on a clean system:"
  grep -E 'Depends|E:' <<<"$plan" >&2 || echo "$plan" >&2
fi

if [ $failures -ne 0 ]; then
  echo "package_check: $failures check(s) failed for $deb" >&2
  exit 1
fi
echo "package_check: $deb passed ($(du -k "$deb" | cut -f1) KiB)"
