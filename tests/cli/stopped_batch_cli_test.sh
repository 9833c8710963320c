#!/usr/bin/env bash
# A batch stopped by a signal while its jobs write leaves no temporary file
# beside the modules, whichever thread the signal lands in and whichever
# signal it is (one sent, a reader of its report that stops reading, a
# file-size limit); an import stopped so leaves no staging folder.
# Usage: stopped_batch_cli_test.sh SEVRAK_CLI EXAMPLES_DIR BUILD_DIR [SOUNDFONT]
cli=$1
source "$(dirname "$0")/lib.sh"
patches=$3/share/sevrak/gm.svp

mkdir "$work/songs" "$work/out"
for i in $(seq 60); do cp "$2/sevrak-demo.mid" "$work/songs/song$i.mid"; done

# Stops at different points of the batch, spread over the time a whole
# batch takes on this build (an optimized one is done in a few tens of
# milliseconds); SIGINT is left out, as a shell without job control starts
# background commands with it ignored.
began=$(date +%s%N)
"$cli" convert --patchset "$patches" --jobs 15 --out-dir "$work/out" "$work"/songs/*.mid >/dev/null 2>&1
whole=$((($(date +%s%N) - began) / 1000000))
signals=(TERM HUP)
stopped=0 left=0
for try in $(seq 20); do
  rm -f "$work"/out/* "$work"/out/.*.sevrak-* 2>/dev/null
  "$cli" convert --patchset "$patches" --jobs 15 --out-dir "$work/out" "$work"/songs/*.mid >/dev/null 2>&1 &
  pid=$!
  at=$((whole * (5 + try % 10 * 10) / 100 + 1))
  sleep "$(printf '%d.%03d' $((at / 1000)) $((at % 1000)))"
  kill -"${signals[try % 2]}" "$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  (($? > 128)) && stopped=$((stopped + 1))
  compgen -G "$work/out/.*.sevrak-*" >/dev/null && left=$((left + 1))
done
echo "stopped $stopped of 20 batches, $left left temporary files"
pass StoppedBatchesLeaveNoTemporaryFile test "$left" -eq 0
pass SomeBatchesWereStopped test "$stopped" -gt 0

# Every module that is there is whole: the checker at the end reads them all.
only_whole_modules() {
  local file
  for file in "$work"/out/*; do
    [[ -e $file ]] || continue
    [[ $file == *.xm ]] || return 1
  done
}

# A report read by a command that stops early: the batch ends by SIGPIPE,
# quietly, as a filter in a pipe does.
stopped=0 left=0 partial=0
for try in $(seq 20); do
  rm -f "$work"/out/* "$work"/out/.*.sevrak-* 2>/dev/null
  "$cli" convert --patchset "$patches" --jobs 15 --out-dir "$work/out" --report json "$work"/songs/*.mid 2>/dev/null |
    head -c $((50 + try * 20)) >/dev/null
  (("${PIPESTATUS[0]}" == 141)) && stopped=$((stopped + 1))
  compgen -G "$work/out/.*.sevrak-*" >/dev/null && left=$((left + 1))
  only_whole_modules || partial=$((partial + 1))
done
echo "a stopped pipe: $stopped of 20 batches ended by SIGPIPE, $left left temporary files"
pass StoppedPipesLeaveNoTemporaryFile test "$left" -eq 0
pass StoppedPipesLeaveOnlyModules test "$partial" -eq 0
pass SomePipesWereStopped test "$stopped" -gt 0

# SIGQUIT (Ctrl-\) and the other signals whose default ends the process.
signals=(QUIT USR1 ALRM PIPE XCPU VTALRM PROF USR2 RTMIN+1 INT)
stopped=0 left=0
for try in $(seq 10); do
  rm -f "$work"/out/* "$work"/out/.*.sevrak-* 2>/dev/null
  # A shell without job control starts background commands with SIGINT and
  # SIGQUIT ignored: given back their defaults, as a terminal's Ctrl-C and Ctrl-\ find them.
  (ulimit -c 0; trap - INT QUIT; exec "$cli" convert --patchset "$patches" --jobs 15 --out-dir "$work/out" "$work"/songs/*.mid) \
    >/dev/null 2>&1 &
  pid=$!
  at=$((whole * (5 + try * 4) / 100 + 1))
  sleep "$(printf '%d.%03d' $((at / 1000)) $((at % 1000)))"
  kill -"${signals[try - 1]}" "$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  (($? > 128)) && stopped=$((stopped + 1))
  compgen -G "$work/out/.*.sevrak-*" >/dev/null && left=$((left + 1))
done
echo "other signals: stopped $stopped of 10 batches, $left left temporary files"
pass OtherSignalsLeaveNoTemporaryFile test "$left" -eq 0
pass SomeBatchesWereStoppedByOtherSignals test "$stopped" -gt 0

# A file-size limit below a module's size: the usual write failure with the
# reason, not a death by SIGXFSZ, and no temporary file.
rm -f "$work"/out/* "$work"/out/.*.sevrak-* 2>/dev/null
(ulimit -f 100; exec "$cli" convert --patchset "$patches" -o "$work/out/big.xm" "$2/sevrak-demo.mid") \
  >/dev/null 2>"$work/limit.err"
limited=$?
echo "under a file-size limit: exit $limited, $(cat "$work/limit.err")"
pass FileSizeLimitIsAWriteFailure test "$limited" -eq 1
pass FileSizeLimitNamesTheReason grep -q "Can't write to file.*big.xm: File too large" "$work/limit.err"
pass FileSizeLimitLeavesNothing test -z "$(ls -A "$work/out")"

# An import stopped by a signal leaves no staging folder; one killed outright
# leaves it, and the next import into the same folder removes it.
font=${4:-/usr/share/sounds/sf2/TimGM6mb.sf2}
if [[ -f $font ]]; then
  mkdir "$work/set"
  staged() { compgen -G "$work/set/.gm.sevrak-*" >/dev/null; }
  # stop_import SIGNAL [OLD_FOLDER]: an import stopped once it has begun
  # writing its XIs (into a folder other than OLD_FOLDER).
  stop_import() {
    (ulimit -c 0; trap - INT QUIT; exec "$cli" patchset from-sf2 "$font" "$work/set") >/dev/null 2>&1 &
    local pid=$! waited
    for waited in $(seq 400); do
      [[ -n $(find "$work/set" -mindepth 2 -name '*.xi' -not -path "${2:-/none}/*" -print -quit) ]] && break
      sleep 0.05
    done
    kill -"$1" "$pid" 2>/dev/null
    { wait "$pid"; } 2>/dev/null
  }
  left=0
  stopped=0
  for sig in TERM QUIT PIPE; do
    stop_import "$sig"
    (($? > 128)) && stopped=$((stopped + 1))
    staged && left=$((left + 1))
    rm -rf "$work"/set/.gm.sevrak-*
  done
  echo "imports signalled by TERM, QUIT and PIPE: $stopped of 3 stopped, $left left a staging folder"
  pass StoppedImportsLeaveNoStagingFolder test "$left" -eq 0
  pass ImportsWereStopped test "$stopped" -eq 3
  stop_import KILL
  pass AKilledImportLeavesItsStagingFolder staged
  killed=$(compgen -G "$work/set/.gm.sevrak-*" | head -n 1)
  stop_import TERM "$killed"
  pass TheNextImportRemovesAKilledOnesFolder bash -c '! compgen -G "$1/.gm.sevrak-*"' _ "$work/set"
else
  echo "skip StoppedImports: no SoundFont at $font"
fi

exit $((failures > 0))
