#!/usr/bin/env bash
# Sourced: whether the display has a window manager, and the Wine setting for the program's windows
# that follows from it.
#
# Without a window manager (a bare Xvfb), Wine waits for one each time it hides a window it handed
# to the manager: a floating window answered by a click stayed drawn, with the page behind it not
# yet repainted, for about four seconds (two waits of two seconds, its frame's and its pane's), and
# then went in about a tenth of a second once the program's windows were its own (unmanaged); see
# the README's notes. With a window manager the program's windows are managed, as on a person's
# desktop.

# Succeeds when $DISPLAY has a window manager that names itself as the EWMH says: the root window's
# _NET_SUPPORTING_WM_CHECK names a window whose own _NET_SUPPORTING_WM_CHECK names itself (a
# property left behind by a manager that ended names a window that is gone).
orvel_window_manager_present() {
  local id named
  id=$(orvel_check_window -root) || return 1
  named=$(orvel_check_window -id "$id") || return 1
  [ $((named)) -eq $((id)) ]
}

# The window a window's _NET_SUPPORTING_WM_CHECK names (xprop prints a WINDOW as "window id # 0x..."
# and a number as "= <n>": the line's last word); fails when it names none.
orvel_check_window() {
  local said
  said=$(xprop "$@" _NET_SUPPORTING_WM_CHECK 2>/dev/null | head -n 1) || return 1
  said=${said##* }
  [[ $said =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]] || return 1
  echo "$said"
}

# Wine's "Managed" setting for the program's windows on $DISPLAY: Y with a window manager, N without.
orvel_managed_setting() {
  if orvel_window_manager_present; then echo Y; else echo N; fi
}

# Sets OrvelBackup.exe's windows managed or not in the prefix of <wine-run.sh>, as $DISPLAY's window
# manager says. Wine reads the setting at each program's start.
#   orvel_program_windows <wine-run.sh>
orvel_program_windows() {
  local managed
  managed=$(orvel_managed_setting)
  "$1" reg add 'HKCU\Software\Wine\AppDefaults\OrvelBackup.exe\X11 Driver' /v Managed /t REG_SZ /d "$managed" /f \
    >/dev/null 2>&1 || { echo "run: could not set whether the program's windows are managed" >&2; return 1; }
  [ "$managed" = Y ] || echo "run: the display has no window manager: the program's windows are its own (unmanaged)"
}
