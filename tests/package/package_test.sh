#!/usr/bin/env bash
# The tree that `cmake --install` lays out, used from there as an installed
# program is: it must find its shipped data by itself.
# Usage: package_test.sh BUILD_DIR EXAMPLES_DIR
set -uo pipefail
build=$1
song=$2/sevrak-demo.mid
# The work folder, its TMPDIR and `pass` of the command-line tests.
source "$(dirname "$0")/../cli/lib.sh"

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL Install"
  exit 1
fi

files=(
  bin/sevrak bin/sevrak-cli lib/libsevrak-controls.so
  share/sevrak/gm.svp share/sevrak/sevrak.html
  share/applications/sevrak.desktop share/icons/hicolor/48x48/apps/sevrak.png
  share/doc/sevrak/README.md share/doc/sevrak/copyright share/man/man1/sevrak-cli.1
)
for f in "${files[@]}"; do pass "Installed $f" test -s "$prefix/$f"; done
for f in "$prefix"/bin/*; do pass "Executable ${f#"$prefix"/}" test -x "$f"; done
xis=$(find "$prefix/share/sevrak/gm" -name '*.xi' | wc -l)
pass "PatchSetXIs ($xis)" test "$xis" -gt 0
pass "RunpathFindsTheLibrary" bash -c "! ldd '$prefix/bin/sevrak' | grep -q 'libsevrak-controls.so => not found'"
pass "ControlsFromThePrefix" bash -c "ldd '$prefix/bin/sevrak' | grep -q '$prefix/bin/../lib/libsevrak-controls.so'"

cli=$prefix/bin/sevrak-cli
version=$("$cli" --version)
pass "Version ($version)" grep -Eq '^sevrak-cli [0-9]+\.[0-9]+\.[0-9]+$' <<<"$version"

mkdir "$work/songs" "$work/elsewhere"
cp "$song" "$work/songs/demo.mid"
"$cli" convert "$work/songs/demo.mid" --patchset "$prefix/share/sevrak/gm.svp" -o "$work/songs/out.xm" \
  >"$work/with.txt" 2>&1
pass "ConvertWithThePatchSet" grep -Eq '^  Insts +: 5$' "$work/with.txt"
pass "ModuleWritten" bash -c "head -c 17 '$work/songs/out.xm' | grep -q '^Extended Module: '"
# From a folder that holds nothing of ours, the program's own share/sevrak.
(cd "$work/elsewhere" && "$cli" convert "$work/songs/demo.mid" -o found.xm >"$work/found.txt" 2>&1)
pass "FindsTheInstalledPatchSet" grep -Eq '^  Insts +: 5$' "$work/found.txt"
pass "SameModuleEitherWay" cmp -s "$work/songs/out.xm" "$work/elsewhere/found.xm"

man=$prefix/share/man/man1/sevrak-cli.1
pass "ManHeader" grep -Eq "^\.TH SEVRAK-CLI 1 .*\"sevrak ${version#sevrak-cli }\"" "$man"
for command in convert midi-info wav2xi 'xi info' 'xi clear-sample' 'patchset show' 'patchset from-sf2'; do
  pass "ManNames $command" grep -q "^\.B sevrak-cli $command\$" "$man"
done
# Every option that a --help lists is described.
man_text=$(sed 's/\\-/-/g' "$man")
for command in "" convert midi-info wav2xi 'xi info' 'xi clear-sample' 'patchset show' 'patchset from-sf2'; do
  # shellcheck disable=SC2086
  for option in $("$cli" $command --help | grep -Eo -- '--[a-z][a-z0-9-]+' | sort -u); do
    pass "ManDescribes ${command:-sevrak-cli} $option" grep -q -- "$option" <<<"$man_text"
  done
done
if command -v groff >/dev/null; then
  pass "ManParses" bash -c "groff -man -ww -z '$man' 2>&1 | { ! grep -q .; }"
fi

if grep -q '^SEVRAK_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  pass "SanitizedBuildIsNotPacked" bash -c "cd '$work' && ! cpack -G DEB --config '$build/CPackConfig.cmake' >/dev/null 2>&1"
fi

((failures == 0)) || { echo "$failures failed"; exit 1; }
