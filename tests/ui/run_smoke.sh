#!/bin/sh
# Runs a window program on a virtual X server with the xcb platform; exits 77
# (skipped) when no virtual X server can be had. VX_SCREEN sets the screen
# (WIDTHxHEIGHTxDEPTH, default 1280x1024x24).
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  echo "xvfb-run is missing: skipped"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 ${VX_SCREEN:-1280x1024x24}" env QT_QPA_PLATFORM=xcb "$@"
