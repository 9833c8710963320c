#!/usr/bin/env bash
# A batch stopped by a signal while its jobs write leaves no temporary file
# beside the modules, whichever thread the signal lands in.
# Usage: stopped_batch_cli_test.sh SEVRAK_CLI EXAMPLES_DIR BUILD_DIR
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

exit $((failures > 0))
