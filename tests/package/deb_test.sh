#!/usr/bin/env bash
# The Debian package, from a build of its own: optimized and without the
# sanitizers, whose runtime libraries it would otherwise depend on.
# Usage: deb_test.sh SOURCE_DIR PACKAGE_BUILD_DIR GENERATOR VERSION SOUNDFONT EXAMPLES_DIR LIBDIR
# LIBDIR is the controls library's private folder under /usr.
set -uo pipefail
source_dir=$1 build=$2 generator=$3 version=$4 soundfont=$5
song=$6/sevrak-demo.mid
libdir=$7
# The work folder, its TMPDIR and `pass` of the command-line tests.
source "$(dirname "$0")/../cli/lib.sh"

arch=$(dpkg --print-architecture)
deb=$build/sevrak_${version}_${arch}.deb
rm -f "$build"/sevrak_*.deb
# The folder is kept from run to run, so only what changed is rebuilt.
if ! { cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DSEVRAK_SANITIZE=OFF \
         -DSEVRAK_TESTS=OFF -DSEVRAK_BENCH=OFF -DSEVRAK_GM_SOUNDFONT="$soundfont" &&
       cmake --build "$build" && (cd "$build" && cpack -G DEB); } >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log"
  echo "FAIL BuildThePackage"
  exit 1
fi
pass "PackageFile ${deb##*/}" test -s "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
pass "Package" test "$(field Package)" = sevrak
pass "Version" test "$(field Version)" = "$version"
pass "Architecture" test "$(field Architecture)" = "$arch"
pass "Section" test "$(field Section)" = sound
pass "Maintainer" grep -Eq '^.+ <.+@.+>$' <<<"$(field Maintainer)"
pass "Description" grep -q 'Standard MIDI Files' <<<"$(field Description)"
depends=$(field Depends)
echo "     Depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libfluidsynth3 libopenmpt0 libsdl2-2.0-0; do
  pass "Depends $lib" grep -Eq "(^|, )${lib//+/\\+}( |,|$)" <<<"$depends"
done
pass "NoSanitizerRuntime" bash -c "! grep -Eq 'libasan|libubsan' <<<'$depends'"
pass "RecommendsASoundFont" grep -q 'fluid-soundfont-gm | timgm6mb-soundfont' <<<"$(field Recommends)"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for f in bin/sevrak bin/sevrak-cli "$libdir/libsevrak-controls.so" share/sevrak/gm.svp share/sevrak/sevrak.html \
         share/applications/sevrak.desktop share/icons/hicolor/48x48/apps/sevrak.png \
         share/doc/sevrak/README.md share/doc/sevrak/copyright share/doc/sevrak/changelog.gz \
         share/man/man1/sevrak.1.gz share/man/man1/sevrak-cli.1.gz; do
  pass "Holds /usr/$f" grep -qx "./usr/$f" "$work/contents"
done
pass "HoldsTheXIs" grep -q '^\./usr/share/sevrak/gm/.*\.xi$' "$work/contents"
pass "HoldsTheMetainfo" grep -Eq '^\./usr/share/metainfo/[a-z0-9_]+(\.[a-z0-9_]+){2,}\.metainfo\.xml$' "$work/contents"
pass "AllUnderUsr" bash -c "! grep -Ev '^\./(usr/.*)?$' '$work/contents'"

# Unpacked anywhere, the packed program finds the packed patch set.
dpkg-deb -x "$deb" "$work/root"
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && "$work/root/usr/bin/sevrak-cli" convert "$song" -o song.xm >"$work/report.txt" 2>&1)
pass "PackedProgramConverts" grep -Eq '^  Insts +: 9$' "$work/report.txt"
pass "PackedProgramFindsItsLibrary" bash -c "ldd '$work/root/usr/bin/sevrak' | grep -q '$work/root/usr/bin/../$libdir/libsevrak-controls.so'"

# Debian's policy checks: not one error or warning. Its report goes into the log.
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1
lintian_status=$?
sed 's/^/     lintian: /' "$work/lintian.txt"
pass "Lintian" test "$lintian_status" -eq 0

((failures == 0)) || { echo "$failures failed"; exit 1; }
