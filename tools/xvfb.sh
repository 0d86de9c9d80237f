#!/usr/bin/env bash
# Sourced: starts a private Xvfb on a free display, exports DISPLAY and stops it on exit.
orvel_display=90
while [ -e "/tmp/.X11-unix/X$orvel_display" ] || [ -e "/tmp/.X$orvel_display-lock" ]; do
  orvel_display=$((orvel_display + 1))
done
Xvfb ":$orvel_display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
orvel_xvfb_pid=$!
export DISPLAY=":$orvel_display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$orvel_display" ] && break; sleep 0.1; done
orvel_stop_xvfb() { kill "$orvel_xvfb_pid" 2>/dev/null || true; wait "$orvel_xvfb_pid" 2>/dev/null || true; }
