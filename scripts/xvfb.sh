# Sourced by the scripts that need a display. When there is none (or under CI=true), starts a
# private Xvfb on a free display number with GLX, exports DISPLAY, and stops it by its PID on exit.
kiro_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && [ "${CI:-}" != "true" ]; then
    return 0
  fi
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension GLX -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
  KIRO_XVFB_PID=$!
  # The server writes its display number once it takes connections; the limit is far above the
  # moment that takes, also on a busy machine.
  for _ in $(seq 1 600); do
    [ -s "$fdfile" ] && break
    kill -0 "$KIRO_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$fdfile" ]; then
    echo "xvfb: Xvfb did not start" >&2
    rm -f "$fdfile"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$fdfile" | tr -d '[:space:]')"
  rm -f "$fdfile"
  trap 'kill "$KIRO_XVFB_PID" 2>/dev/null; wait "$KIRO_XVFB_PID" 2>/dev/null' EXIT
  echo "xvfb: started on $DISPLAY (pid $KIRO_XVFB_PID)" >&2
}
