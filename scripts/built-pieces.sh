# Sourced by scripts/install and scripts/package: what a build must have made
# for either to take it, each missing piece named before anything is written.
#   check_built_pieces WHO BUILD_DIR     sets art to the build's Release artefacts
check_built_pieces() {
  local who=$1 build=$2 piece dir
  art="$build/Quellor_artefacts/Release"
  for piece in "$art/VST3/Quellor.vst3" "$art/LV2/Quellor.lv2" "$art/Standalone/Quellor" \
    "$art/Standalone/quellor-webview" "$build/quellor-render" "$build/quellor-render.1"; do
    [ -e "$piece" ] || { echo "$who: $piece is missing: build first (scripts/build)" >&2; return 1; }
  done
  # The editor's web view helper travels beside each plug-in binary and the app.
  for dir in "$art/VST3/Quellor.vst3/Contents/x86_64-linux" "$art/LV2/Quellor.lv2" "$art/Standalone"; do
    [ -x "$dir/quellor-webview" ] || { echo "$who: the web view helper is missing from $dir" >&2; return 1; }
  done
}
