#!/usr/bin/env bash
# Runs the user's session under Xvfb at the default font and at a larger one.
# xvfb_session.sh SESSION SONG SCREENSHOT_DIR
set -euo pipefail
session=$1 song=$2 shots=$3
mkdir -p "$shots"
export QT_QPA_PLATFORM=xcb
for dpi in 96 144; do
  echo "== font DPI $dpi"
  QT_FONT_DPI=$dpi xvfb-run -a -s "-screen 0 1280x1024x24" "$session" "$song" "$shots/xvfb-$dpi-"
done
