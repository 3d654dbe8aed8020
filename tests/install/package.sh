#!/usr/bin/env bash
# scripts/package: the .deb holds each piece where Debian keeps it, lintian
# finds no error in it, and unpacked into a scratch root (dpkg -x) its
# renderer masters a file, lilv lists its LV2 bundle and the framework's
# VST3 hosting runs its VST3 over audio. Exit 77 (skipped) where lintian is
# missing, a failure where QUELLOR_REQUIRE_ALL is set (scripts/setup installs it).
#
#   package.sh SOURCE_DIR BUILD_DIR PLUGIN_RUN
set -uo pipefail
source_dir=$1
build=$2
plugin_run=$3
if ! command -v lintian >/dev/null 2>&1; then
  case "${QUELLOR_REQUIRE_ALL:-0}" in
    0) echo "lintian is not installed (scripts/setup installs it): skipped"; exit 77 ;;
    *) echo "lintian is not installed, and QUELLOR_REQUIRE_ALL is set"; exit 1 ;;
  esac
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

deb=$("$source_dir/scripts/package" "$build" 2>"$scratch/package.err")
status=$?
if [ "$status" -ne 0 ]; then
  cat "$scratch/package.err"
  echo "FAIL: scripts/package exited $status"
  exit 1
fi
[ -f "$deb" ] || { echo "FAIL: scripts/package printed '$deb', which is no file"; exit 1; }
echo "package: $deb, $(du -k "$deb" | cut -f1) KiB"

contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|')
for path in /usr/lib/vst3/Quellor.vst3/Contents/x86_64-linux/Quellor.so \
  /usr/lib/vst3/Quellor.vst3/Contents/x86_64-linux/quellor-webview \
  /usr/lib/lv2/Quellor.lv2/libQuellor.so /usr/lib/lv2/Quellor.lv2/manifest.ttl /usr/lib/lv2/Quellor.lv2/quellor-webview \
  /usr/lib/quellor/Quellor /usr/lib/quellor/quellor-webview /usr/bin/quellor /usr/bin/quellor-render \
  /usr/share/man/man1/quellor-render.1.gz /usr/share/man/man1/quellor.1.gz \
  /usr/share/applications/audio.mossgate.quellor.desktop \
  /usr/share/icons/hicolor/scalable/apps/audio.mossgate.quellor.svg \
  "/usr/share/doc/quellor/Quellor User Manual.html" /usr/share/doc/quellor/copyright; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libwebkit2gtk-4.1-0 libsndfile1 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# lintian as root says so on stderr; its findings are on stdout.
report=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null)
echo "lintian: ${report:-no findings}"
grep -q '^E:' <<<"$report" && fail "lintian found errors"

root=$scratch/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
[ "$(readlink "$root/usr/bin/quellor")" = ../lib/quellor/Quellor ] || fail "/usr/bin/quellor is not the link to the app"

# A stereo sine 6 dB over full scale: any of the plug-in's processing brings it under 0 dBFS.
ffmpeg -v error -f lavfi -i "sine=frequency=220:duration=2:sample_rate=48000" -af "volume=6dB" -ac 2 -c:a pcm_f32le "$scratch/in.wav" ||
  fail "ffmpeg could not write the test input"
peak_of() { ffmpeg -v info -i "$1" -af astats=measure_overall=Peak_level:measure_perchannel=none -f null - 2>&1 |
  sed -n 's/.*Peak level dB: *\([-0-9.inf]*\).*/\1/p' | tail -n1; }
# Runs a command that processes in.wav into OUT, named WHAT in a failure; its
# output must peak under full scale.
expect_limited() { # WHAT OUT COMMAND...
  local what=$1 out=$2 status peak
  shift 2
  "$@" >"$out.log" 2>&1
  status=$?
  if [ "$status" -ne 0 ]; then
    cat "$out.log"
    fail "$what ended with status $status"
    return
  fi
  peak=$(peak_of "$out")
  awk -v p="$peak" 'BEGIN { exit !(p != "" && p < -0.05 && p > -40) }' || fail "$what gave a file that peaks at '$peak' dBFS"
}

expect_limited "the packaged renderer" "$scratch/rendered.wav" \
  "$root/usr/bin/quellor-render" "$scratch/in.wav" "$scratch/rendered.wav"

lv2=$(LV2_PATH="$root/usr/lib/lv2" lv2info https://mossgate.audio/plugins/quellor 2>&1)
grep -q "Name:[[:space:]]*Quellor" <<<"$lv2" || fail "lv2info did not list the packaged bundle: $lv2"

expect_limited "the framework's VST3 hosting on the packaged bundle" "$scratch/vst3.wav" \
  "$plugin_run" "vst3:$root/usr/lib/vst3/Quellor.vst3" "$scratch/in.wav" "$scratch/vst3.wav"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "packaged, clean by lintian, and the unpacked renderer, LV2 and VST3 run"
