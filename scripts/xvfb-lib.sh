# Sourced by scripts/test and scripts/wine-run: a private headless display for programs that need one.
#   xvfb_start FIRST LAST   when DISPLAY is unset, starts Xvfb on the first free display number in
#                           FIRST..LAST, waits for its socket (5 s at most) and exports DISPLAY
#   xvfb_stop               ends the Xvfb that xvfb_start started, if any
# The two callers use separate ranges, so a wine-run inside a test run never competes for a number.

xvfb_pid=

xvfb_start() {
  [ -n "${DISPLAY:-}" ] && return 0
  local n
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -maxclients 1024 >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      return 0
    fi
  done
  return 1
}

xvfb_stop() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  return 0
}
