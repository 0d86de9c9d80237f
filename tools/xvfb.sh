#!/usr/bin/env bash
# Sourced: starts a private Xvfb on a free display, exports DISPLAY and stops it on exit.
# orvel_start_xvfb starts one more (the test run's display slots) and names it in orvel_started_display.
orvel_xvfb_pids=()
orvel_start_xvfb() {
  # Xvfb takes a free display itself and names it (-displayfd): runs side by side never race for one.
  local named
  named=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$named" >/dev/null 2>&1 &
  orvel_xvfb_pids+=($!)
  for _ in $(seq 100); do [ -s "$named" ] && break; sleep 0.1; done
  local display
  display=$(tr -dc 0-9 <"$named")
  rm -f "$named"
  [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] || { echo "xvfb: a display did not start" >&2; return 1; }
  orvel_started_display=":$display"
}
orvel_stop_xvfb() {
  local pid
  for pid in "${orvel_xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${orvel_xvfb_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
orvel_start_xvfb
export DISPLAY=$orvel_started_display
# This display has no window manager. Wine waits up to two seconds for one to take a managed
# window away whenever a shown top-level window is hidden or destroyed (measured: 2,008 ms for each,
# 3-20 ms unmanaged), so the test programs are told their windows are not managed while they draw
# here. The program itself keeps managed windows in the tests, as on a person's desktop with a
# window manager (tools/run.sh makes them unmanaged where there is none: tools/window-manager.sh).
# Wine reads the setting at each program's start.
#   orvel_unmanaged_windows <wine-run.sh>
orvel_unmanaged_windows() {
  local program
  "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 ||
    { echo "xvfb: could not mark the prefix's windows unmanaged" >&2; return 1; }
  for program in OrvelBackup.exe OrvelBackupUpdateProbe.exe; do
    "$1" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed /t REG_SZ /d Y /f \
      >/dev/null 2>&1 || { echo "xvfb: could not keep $program's windows managed" >&2; return 1; }
  done
}
