# shellcheck shell=bash
# Shared by scripts/run and scripts/screenshots (sourced, not run): the demo
# build in build-demo, with the server, platform and relay addresses of the
# demo server (tools/standin) on 127.0.0.1 built in, and the demo server's
# start and stop.
#
# Needs: $here (the source tree).

demo_build_dir="${VORN_DEMO_BUILD_DIR:-$here/build-demo}"
demo_port=""
demo_standin_pid=""
demo_standin_log=""

# True when something answers on 127.0.0.1:$1.
demo_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Sets demo_port: the port of the last demo build when it is still free,
# else 17980 when free, else the first free one after it.
demo_pick_port() {
  local last="" p
  if [ -f "$demo_build_dir/demo-port" ]; then
    last="$(cat "$demo_build_dir/demo-port")"
  fi
  for p in $last 17980 $(seq 17981 18079); do
    if ! demo_port_in_use "$p"; then
      demo_port="$p"
      return 0
    fi
  done
  echo "No free port between 17980 and 18079 on 127.0.0.1." >&2
  return 1
}

# Configures and builds the given targets of the demo build for $demo_port.
demo_build() {
  local jobs base="http://127.0.0.1:$demo_port"
  jobs="$(nproc 2>/dev/null || echo 2)"
  echo "Building the demo build in $demo_build_dir (demo server on port $demo_port)..."
  cmake -S "$here" -B "$demo_build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    "-DVORN_DEFAULT_SERVER_URL=$base" \
    "-DVORN_PRESET_SERVER_URL=$base" \
    "-DVORN_PLATFORM_URL=$base/tesmar1" \
    "-DVORN_RELAY_URL=$base/noty" >/dev/null
  cmake --build "$demo_build_dir" -j "$jobs" --target "$@"
  echo "$demo_port" >"$demo_build_dir/demo-port"
}

# Starts the demo server on $demo_port in the background and waits until it
# serves; its log goes to $demo_standin_log while it runs.
demo_start_standin() {
  demo_standin_log="$(mktemp -t vorn-standin.XXXXXX.log)"
  # Generated data for the clients, movements and backups pages; the
  # variable VORN_DEMO_DATA_ARGS replaces these arguments.
  # shellcheck disable=SC2086
  "$demo_build_dir/tools/vorn-standin" --port "$demo_port" \
    ${VORN_DEMO_DATA_ARGS:---credits 3000 --movements 30000 --backup-kb 256} >"$demo_standin_log" 2>&1 &
  demo_standin_pid=$!
  local _
  for _ in $(seq 1 100); do
    if grep -q "^listening on " "$demo_standin_log"; then
      echo "Demo server: http://127.0.0.1:$demo_port (log: $demo_standin_log)"
      return 0
    fi
    if ! kill -0 "$demo_standin_pid" 2>/dev/null; then
      echo "The demo server did not start:" >&2
      cat "$demo_standin_log" >&2
      demo_standin_pid=""
      return 1
    fi
    sleep 0.1
  done
  echo "The demo server did not answer within 10 seconds." >&2
  return 1
}

demo_stop_standin() {
  if [ -n "$demo_standin_pid" ]; then
    kill -TERM "$demo_standin_pid" 2>/dev/null || true
    wait "$demo_standin_pid" 2>/dev/null || true
    demo_standin_pid=""
  fi
  if [ -n "$demo_standin_log" ]; then
    rm -f "$demo_standin_log"
    demo_standin_log=""
  fi
}
