#!/usr/bin/env bash
# convert with several MIDI files: every module and report as converting the
# file alone, whatever the number of jobs; a failing file among good ones;
# --out-dir; targets that clash; the report names a module only once it is
# written. Usage: batch_cli_test.sh SEVRAK_CLI EXAMPLES_DIR BUILD_DIR CORPUS_DIR
cli=$1
source "$(dirname "$0")/lib.sh"
patches=$3/share/sevrak/gm.svp
convert=(convert --quantize auto --patchset "$patches")

# The example song, and songs of the corpus where it is there.
mkdir "$work/songs" "$work/out" "$work/alone"
cp "$2/sevrak-demo.mid" "$work/songs/demo.mid"
# A batch without the corpus still has more than one file.
cp "$2/sevrak-demo.mid" "$work/songs/second.mid"
for f in freedink_13.mid openmsx_chuggachugga.mid dmidi_twinkle.kar tonejs_bach_bach_846.mid \
         jazz_test-all-gm-percussion.mid; do
  [[ -r $4/good/$f ]] && cp "$4/good/$f" "$work/songs/"
done
songs=("$work"/songs/*)

# Each file alone, into the folder the batches use, so that the reports name the same modules.
expected_text= expected_json=
for s in "${songs[@]}"; do
  name=$(basename "${s%.*}")
  text=$("$cli" "${convert[@]}" --out-dir "$work/out" "$s"; echo .) ; text=${text%.}
  json=$("$cli" "${convert[@]}" --out-dir "$work/out" --report json "$s"; echo .) ; json=${json%.}
  mv "$work/out/$name.xm" "$work/alone/"
  expected_text+=${expected_text:+$'\n'}$text
  expected_json+=${expected_json:+$',\n'}${json%$'\n'}
done
expected_json=$'[\n'$expected_json$'\n]\n'

# same_modules FOLDER: every module there is byte for byte the one converted alone.
same_modules() {
  local m
  for m in "$work"/alone/*.xm; do cmp -s "$m" "$1/$(basename "$m")" || return 1; done
}

for jobs in 1 4; do
  rm -f "$work"/out/*
  text=$("$cli" "${convert[@]}" --out-dir "$work/out" --jobs "$jobs" "${songs[@]}" 2>"$work/stderr"; echo ".$?")
  pass "BatchTextIsTheFilesReportsInOrderWith${jobs}Jobs" test "$text" = "$expected_text.0"
  pass "BatchModulesAreTheFilesOwnWith${jobs}Jobs" same_modules "$work/out"
  json=$("$cli" "${convert[@]}" --out-dir "$work/out" --jobs "$jobs" --report json "${songs[@]}"; echo ".$?")
  pass "BatchJsonIsAnArrayOfTheFilesReportsWith${jobs}Jobs" test "$json" = "$expected_json.0"
done

# A file that does not convert is reported with its name; the others are written.
cp "$0" "$work/songs/broken.mid"
rm -f "$work"/out/*
check BatchReportsTheFailingFile 1 'Module: .*/demo.xm' 'broken.mid: File Error: The file is not a MIDI file' -- \
  "${convert[@]}" --out-dir "$work/out" --jobs 4 "$work/songs/broken.mid" "${songs[@]}"
pass BatchWritesTheOthers same_modules "$work/out"
pass BatchWritesNothingForTheFailingFile test ! -e "$work/out/broken.xm"
rm "$work/songs/broken.mid"

# Without --out-dir each module goes beside its MIDI file.
mkdir "$work/beside"
cp "${songs[0]}" "$work/beside/one.mid"
cp "${songs[0]}" "$work/beside/two.mid"
check BatchWritesBesideEachFile 0 'Module: .*/two.xm' '^$' -- "${convert[@]}" "$work/beside/one.mid" "$work/beside/two.mid"
pass BatchModulesBesideTheirFiles test -s "$work/beside/one.xm" -a -s "$work/beside/two.xm"

# Two files that would write one module, or a module over another file of the batch: nothing is written.
mkdir "$work/other" "$work/clash"
cp "${songs[0]}" "$work/other/demo.mid"
check BatchRefusesTwoFilesForOneModule 2 '^$' 'demo.mid and .*demo.mid would both write the module' -- \
  "${convert[@]}" --out-dir "$work/clash" "${songs[0]}" "$work/other/demo.mid"
check BatchRefusesOneFileTwice 2 '^$' 'would both write the module' -- "${convert[@]}" "${songs[0]}" "${songs[0]}"
cp "${songs[0]}" "$work/clash/a.mid"
cp "${songs[0]}" "$work/clash/a.xm"
ln -s "$work/clash/a.xm" "$work/clash/b.mid"
check BatchRefusesAModuleOverAnotherFile 2 '^$' 'a.xm of .*a.mid would replace .*b.mid' -- \
  "${convert[@]}" "$work/clash/a.mid" "$work/clash/b.mid"
pass BatchClashWritesNothing test -z "$(find "$work/other" "$work/clash" -name '*.xm' ! -name a.xm)"
pass BatchClashKeptTheOtherFile cmp -s "${songs[0]}" "$work/clash/a.xm"
rm "$work/clash/a.xm"  # a MIDI file under a module's name, not for the module check
check BatchRefusesOneOutput 2 '^$' '-o names the module of one MIDI file' -- "${convert[@]}" -o "$work/x.xm" "${songs[@]}"
check OutputAndOutDirAreOneOrTheOther 2 '^$' '-o and --out-dir' -- "${convert[@]}" -o "$work/x.xm" --out-dir "$work/out" "${songs[0]}"
check BatchNeedsAnOutDirThatExists 2 '^$' 'none' -- "${convert[@]}" --out-dir "$work/none" "${songs[@]}"

# A refusal holds for each file of a batch: a module that is a link to the patch set.
mkdir "$work/linked" "$work/set"
cp -r "$patches" "$(dirname "$patches")/gm" "$work/set/"
cp "${songs[0]}" "$work/linked/a.mid"
cp "${songs[0]}" "$work/linked/b.mid"
ln -s "$work/set/gm.svp" "$work/linked/b.xm"
check BatchKeepsEachFilesRefusal 1 'Module: .*/a.xm' 'module .*b.xm would replace .*set/gm.svp' -- \
  convert --patchset "$work/set/gm.svp" "$work/linked/a.mid" "$work/linked/b.mid"
pass BatchRefusalKeptThePatchSet cmp -s "$patches" "$work/set/gm.svp"

# The report names the module only when it was written.
check FailedWriteStillReports 1 '^Undefined' 'File Error' -- "${convert[@]}" -o "$work/none/x.xm" "${songs[0]}"
out=$("$cli" "${convert[@]}" -o "$work/none/x.xm" "${songs[0]}" 2>/dev/null)
pass FailedWriteLeavesOutTheModuleLine test -n "$out" -a -z "$(grep '^Module:' <<<"$out")"
check FailedWriteJsonHasNoModule 1 '"module_file": null' 'File Error' -- \
  "${convert[@]}" --report json -o "$work/none/x.xm" "${songs[0]}"

# In JSON every file has its value, in the order given, a failed one with its
# message and the system's reason: a script needs nothing but stdout.
# outcomes EXPECTED_EXIT ARGS... -- OUTCOME...: OUTCOME is "FILE ok" or
# "FILE|caption|text|file|reason" with "-" for null; the file names stand for
# any path that ends in them.
outcomes() {
  local want=$1 args=() out code
  shift
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  shift
  out=$("$cli" "${convert[@]}" --report json "${args[@]}" 2>/dev/null) ; code=$?
  [[ $code -eq $want ]] || { echo "  exit $code (wanted $want)"; return 1; }
  /usr/bin/python3 -c '
import json, sys
value = json.loads(sys.stdin.read())
wanted = sys.argv[1:]
values = value if isinstance(value, list) else [value]
if len(wanted) == 1 and isinstance(value, list): sys.exit("  one file gave an array")
if len(values) != len(wanted): sys.exit("  %d values for %d files" % (len(values), len(wanted)))
for got, want in zip(values, wanted):
    fields = want.split("|")
    if not got["midi_file"].endswith(fields[0]): sys.exit("  %s in place of %s" % (got["midi_file"], fields[0]))
    if fields[1:] == []:
        if "error" in got or not got["module_file"].endswith(".xm"): sys.exit("  %s did not succeed" % fields[0])
        continue
    if got["module_file"] is not None: sys.exit("  %s names a module" % fields[0])
    error = got["error"]
    for key, text in zip(("caption", "text", "file", "reason"), fields[1:]):
        if not (error[key] is None if text == "-" else (error[key] or "").endswith(text)):
            sys.exit("  %s: %s is %r" % (fields[0], key, error[key]))
' "$@" <<<"$out"
}
rm -f "$work"/out/*
printf 'not a song\n' >"$work/plain.mid"
pass JsonGivesAMissingFileAlone outcomes 1 "$work/gone.mid" -- \
  "gone.mid|File Error|Can't open the file|$work/gone.mid|No such file or directory"
pass JsonGivesEveryFileOfABatchInOrder outcomes 1 --out-dir "$work/out" --jobs 4 \
  "${songs[0]}" "$work/gone.mid" "$work/plain.mid" "${songs[1]}" -- \
  "${songs[0]}" "gone.mid|File Error|Can't open the file|$work/gone.mid|No such file or directory" \
  "plain.mid|File Error|The file is not a MIDI file|-|-" "${songs[1]}"
pass JsonGivesAFailedWritesReason outcomes 1 -o "$work/none/x.xm" "${songs[0]}" -- \
  "${songs[0]}|File Error|Can't create the file|$work/none/x.xm|No such file or directory"
cp "${songs[0]}" "$work/self.mid"
pass JsonGivesTheCommandLinesOwnRefusal outcomes 1 -o "$work/self.mid" "$work/self.mid" -- \
  "self.mid|-|would replace $work/self.mid, which the conversion reads; choose another output|-|-"

exit $((failures > 0))
