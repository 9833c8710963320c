#!/usr/bin/env bash
# The tree that `cmake --install` lays out, used from there as an installed
# program is: it must find its shipped data by itself.
# Usage: package_test.sh BUILD_DIR EXAMPLES_DIR VERSION LIBDIR
# VERSION is the project's one number, LIBDIR the private folder of the
# controls library under the prefix.
set -uo pipefail
build=$1
song=$2/sevrak-demo.mid
version=$3 libdir=$4
# The work folder, its TMPDIR and `pass` of the command-line tests.
source "$(dirname "$0")/../cli/lib.sh"

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL Install"
  exit 1
fi

files=(
  bin/sevrak bin/sevrak-cli "$libdir/libsevrak-controls.so"
  share/sevrak/gm.svp share/sevrak/sevrak.html
  share/applications/sevrak.desktop share/icons/hicolor/48x48/apps/sevrak.png
  share/doc/sevrak/README.md share/doc/sevrak/copyright share/doc/sevrak/changelog.gz
  share/man/man1/sevrak.1.gz share/man/man1/sevrak-cli.1.gz
)
for f in "${files[@]}"; do pass "Installed $f" test -s "$prefix/$f"; done
for f in "$prefix"/bin/*; do pass "Executable ${f#"$prefix"/}" test -x "$f"; done
xis=$(find "$prefix/share/sevrak/gm" -name '*.xi' | wc -l)
pass "PatchSetXIs ($xis)" test "$xis" -gt 0
pass "RunpathFindsTheLibrary" bash -c "! ldd '$prefix/bin/sevrak' | grep -q 'libsevrak-controls.so => not found'"
pass "ControlsFromThePrefix" bash -c "ldd '$prefix/bin/sevrak' | grep -q '$prefix/bin/../$libdir/libsevrak-controls.so'"
# Private: nothing of ours where the linker looks for libraries.
pass "NoLibraryOnTheLinkerPath" bash -c "! find '$prefix/lib' -maxdepth 2 -name '*.so*' -not -path '*/sevrak/*' | grep -q ."

cli=$prefix/bin/sevrak-cli
# Both programs give the project's one number (the desktop program's window
# title is held to the same number by the desktop tests).
desktop=$prefix/bin/sevrak
pass "Version ($("$cli" --version))" test "$("$cli" --version)" = "sevrak-cli $version"
# Both without a display, as from a terminal with none.
pass "DesktopVersion" test "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$desktop" --version 2>/dev/null)" = \
  "sevrak $version"
# The newest entry of the changelog is the release being installed.
zcat "$prefix/share/doc/sevrak/changelog.gz" >"$work/changelog"
pass "ChangelogVersion" test "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version"
# Software centres list the program by its metadata: one file, named after
# its reverse-DNS id, valid as AppStream has it, launching the desktop entry,
# its release this version on the date of the changelog's newest entry.
metainfos=("$prefix"/share/metainfo/*.metainfo.xml)
metainfo=${metainfos[0]}
pass "OneMetainfo (${metainfos[*]##*/})" test "${#metainfos[@]}" -eq 1 -a -s "$metainfo"
id=$(sed -n 's|^ *<id>\(.*\)</id>$|\1|p' "$metainfo")
pass "MetainfoNamedAfterItsId ($id)" test "${metainfo##*/}" = "$id.metainfo.xml"
pass "MetainfoIdIsReverseDNS" grep -Eq '^[a-z][a-z0-9_]*(\.[a-z_][a-z0-9_]*){2,}$' <<<"$id"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1
appstream_status=$?
sed 's/^/     appstream: /' "$work/appstream.txt"
pass "MetainfoValidates" test "$appstream_status" -eq 0
# The installed tree as a whole: the metadata and the desktop entry it launches.
pass "TreeValidates" bash -c "appstreamcli validate-tree --no-net '$prefix' >'$work/appstream-tree.txt' 2>&1"
pass "MetainfoNamesTheDesktopEntry" grep -q '<launchable type="desktop-id">sevrak.desktop</launchable>' "$metainfo"
release_date=$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F)
pass "MetainfoRelease ($version, $release_date)" \
  grep -q "<release version=\"$version\" date=\"$release_date\"/>" "$metainfo"

mkdir "$work/songs" "$work/elsewhere"
cp "$song" "$work/songs/demo.mid"
"$cli" convert "$work/songs/demo.mid" --patchset "$prefix/share/sevrak/gm.svp" -o "$work/songs/out.xm" \
  >"$work/with.txt" 2>&1
pass "ConvertWithThePatchSet" grep -Eq '^  Insts +: 9$' "$work/with.txt"
pass "ModuleWritten" bash -c "head -c 17 '$work/songs/out.xm' | grep -q '^Extended Module: '"
# From a folder that holds nothing of ours, the program's own share/sevrak.
(cd "$work/elsewhere" && "$cli" convert "$work/songs/demo.mid" -o found.xm >"$work/found.txt" 2>&1)
pass "FindsTheInstalledPatchSet" grep -Eq '^  Insts +: 9$' "$work/found.txt"
pass "SameModuleEitherWay" cmp -s "$work/songs/out.xm" "$work/elsewhere/found.xm"

# The manual pages, compressed as Debian keeps them: unpacked to read.
for page in sevrak sevrak-cli; do
  pass "ManCompressed $page" bash -c "file -L '$prefix/share/man/man1/$page.1.gz' | grep -q 'max compression'"
  zcat "$prefix/share/man/man1/$page.1.gz" >"$work/$page.1"
  upper=${page^^}
  pass "ManHeader $page" grep -Eq "^\.TH ${upper} 1 .*\"sevrak ${version}\"" "$work/$page.1"
done
man=$work/sevrak-cli.1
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
# The desktop program's page names its options.
for option in $(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$desktop" --help 2>/dev/null | grep -Eo -- '--[a-z][a-z0-9-]+' | sort -u); do
  pass "ManDescribes sevrak $option" grep -q -- "$option" <<<"$(sed 's/\\-/-/g' "$work/sevrak.1")"
done
if command -v groff >/dev/null; then
  for page in sevrak sevrak-cli; do
    pass "ManParses $page" bash -c "groff -man -ww -z '$work/$page.1' 2>&1 | { ! grep -q .; }"
  done
fi

# A file manager hands the desktop program every chosen file, which it
# converts as one batch.
pass "DesktopEntryTakesSeveralFiles" grep -qx 'Exec=sevrak %F' "$prefix/share/applications/sevrak.desktop"

if grep -q '^SEVRAK_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
  pass "SanitizedBuildIsNotPacked" bash -c "cd '$work' && ! cpack -G DEB --config '$build/CPackConfig.cmake' >/dev/null 2>&1"
fi

((failures == 0)) || { echo "$failures failed"; exit 1; }
