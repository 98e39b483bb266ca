# Sourced: makes sure an X display is there for AppKit and OpenGL, starting
# Xvfb on a free display number when none is set.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
      MN_XVFB_PID=$!
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      export DISPLAY=":$n"
      trap 'kill $MN_XVFB_PID 2>/dev/null || true' EXIT
      break
    fi
  done
fi
