#!/usr/bin/env bash
# scripts/install into a scratch home, as the main job runs it: every piece
# lands where Linux looks for it and is found by name, the desktop entry is
# valid and starts the installed app, a second install replaces the first
# whole, and a build that lacks a piece is refused with the home untouched.
#
#   user-install.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
mkdir -p "$home"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Runs the install with this home and PATH; its output in $scratch/out, its status in $status.
install_with() {
  local path=$1 build_dir=${2:-$build}
  env -u XDG_DATA_HOME HOME="$home" PATH="$path" "$source_dir/scripts/install" "$build_dir" >"$scratch/out" 2>&1
  status=$?
}
system_path=/usr/local/bin:/usr/bin:/bin
bin=$home/.local/bin
data=$home/.local/share

install_with "$system_path"
[ "$status" -eq 0 ] || { cat "$scratch/out"; fail "install exited $status"; exit 1; }
grep -q "is not on your PATH" "$scratch/out" || fail "no word that $bin is not on PATH"

for piece in "$home/.vst3/Quellor.vst3/Contents/x86_64-linux/Quellor.so" \
  "$home/.vst3/Quellor.vst3/Contents/x86_64-linux/quellor-webview" \
  "$home/.lv2/Quellor.lv2/manifest.ttl" "$home/.lv2/Quellor.lv2/quellor-webview" \
  "$home/.local/lib/quellor/Quellor" "$home/.local/lib/quellor/quellor-webview" \
  "$bin/quellor" "$bin/quellor-render"; do
  [ -e "$piece" ] || fail "missing $piece"
done
for program in "$bin/quellor" "$bin/quellor-render" "$home/.local/lib/quellor/quellor-webview"; do
  [ -x "$program" ] || fail "$program is not executable"
done
# The link leads to the app, whose helper is beside it.
[ "$(readlink -f "$bin/quellor")" = "$(readlink -f "$home/.local/lib/quellor/Quellor")" ] ||
  fail "$bin/quellor leads to $(readlink -f "$bin/quellor")"

# Found by name once ~/.local/bin is on PATH: the renderer and its manual page.
user_path=$bin:$system_path
version=$(env HOME="$home" PATH="$user_path" quellor-render --version 2>&1)
[[ "$version" == quellor-render* ]] || fail "quellor-render by name printed: $version"
page=$(env -u MANPATH HOME="$home" PATH="$user_path" man -w quellor-render 2>&1)
[ "$page" = "$data/man/man1/quellor-render.1" ] || fail "man -w quellor-render gave: $page"
page=$(env -u MANPATH HOME="$home" PATH="$user_path" man -w quellor 2>&1)
[ "$page" = "$data/man/man1/quellor.1" ] || fail "man -w quellor gave: $page"
text=$(env -u MANPATH HOME="$home" PATH="$user_path" MANPAGER=cat MANWIDTH=80 man quellor-render 2>/dev/null)
grep -q -- "--assist" <<<"$text" || fail "man quellor-render shows no --assist"

# The desktop entry: valid, starting the installed link, naming the installed icon.
entry=$data/applications/audio.mossgate.quellor.desktop
if ! report=$(desktop-file-validate "$entry" 2>&1) || [ -n "$report" ]; then
  fail "desktop-file-validate: $report"
fi
exec_line=$(grep '^Exec=' "$entry")
[ "$exec_line" = "Exec=$bin/quellor" ] || fail "the entry says $exec_line"
icon=$(grep '^Icon=' "$entry" | cut -d= -f2)
[ -f "$data/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon.svg in the hicolor theme"

# Again over the first, with ~/.local/bin on PATH: no note, nothing left staged.
install_with "$user_path"
[ "$status" -eq 0 ] || { cat "$scratch/out"; fail "second install exited $status"; }
grep -q "is not on your PATH" "$scratch/out" && fail "the PATH note came with $bin on PATH"
staged=$(find "$home" -name '.*.??????' 2>/dev/null)
[ -z "$staged" ] || fail "staging left behind: $staged"
[ -d "$home/.vst3/Quellor.vst3/Contents" ] || fail "the second install lost the VST3"

# A home whose name a careless quote would break: the entry quotes the path
# as desktop entries quote (a space, an escaped double quote), and stays valid.
odd="$scratch/my \"q\" home"
mkdir -p "$odd"
env -u XDG_DATA_HOME HOME="$odd" PATH="$system_path" "$source_dir/scripts/install" "$build" >"$scratch/out" 2>&1 ||
  fail "install into '$odd' exited $?: $(cat "$scratch/out")"
odd_entry=$odd/.local/share/applications/audio.mossgate.quellor.desktop
if ! report=$(desktop-file-validate "$odd_entry" 2>&1) || [ -n "$report" ]; then
  fail "desktop-file-validate in '$odd': $report"
fi
odd_exec=$(grep '^Exec=' "$odd_entry")
[ "$odd_exec" = "Exec=\"$scratch/my \\\\\"q\\\\\" home/.local/bin/quellor\"" ] || fail "in '$odd' the entry says $odd_exec"

# A build without the renderer: refused, naming it, and the home as it was.
partial=$scratch/partial
mkdir -p "$partial"
cp -R "$build/Quellor_artefacts" "$partial/"
before=$(find "$home" -printf '%p %s %T@\n' | sort)
install_with "$user_path" "$partial"
[ "$status" -ne 0 ] || fail "an install from a build without the renderer succeeded"
grep -q "quellor-render is missing" "$scratch/out" || fail "the refusal did not name the renderer: $(cat "$scratch/out")"
after=$(find "$home" -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || fail "a refused install changed the home"

if [ "$failures" -ne 0 ]; then
  echo "--- the last install said:"
  cat "$scratch/out"
  exit 1
fi
echo "installed, found by name, reinstalled and refused as expected"
