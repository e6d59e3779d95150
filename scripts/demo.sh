#!/usr/bin/env bash
# Runs the updater of a built tree (demo.sh TREE, for example build/release) as a new user would see it, against a
# local demo resources server on 127.0.0.1 (HTTPS, with a test authority made for the run): the demo product's
# release is a .zip served at 1 MiB a second, so that the download can be watched. The window shows on the display
# in DISPLAY, or on a private Xvfb server when there is none. The relaunched demo product says that it started, with
# its arguments. A picture of the window taken during the download is saved (its path is said). Prints the command
# it runs; ends with the updater's status, as soon as the updater ends. ./scripts/run.sh builds the tree first.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=${1:?usage: scripts/demo.sh TREE}
bin=$(cd "$tree" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brivane-demo-XXXXXX")
screenshot=$PWD/build/demo-download.png
ended=$work/updater.status

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits (at most 60 s) until the file holds a line matching the pattern; prints the first such line. With a third
# argument, stops waiting (failing, silently) as soon as that file exists.
wait_for_line() {
    local file=$1 pattern=$2 stop=${3:-} tries=600
    while ! grep -m1 -E "$pattern" "$file" 2>/dev/null; do
        if [ -n "$stop" ] && [ -e "$stop" ]; then
            return 1
        fi
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then
            echo "run: gave up waiting for '$pattern' in $file" >&2
            return 1
        fi
        sleep 0.1
    done
}

if [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display number and writes it once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    DISPLAY=:$(wait_for_line "$work/display" '^[0-9]+$')
    export DISPLAY
    echo "run: no display set; the window shows on a private Xvfb server ($DISPLAY)"
fi

mkdir -p build
"$bin/tests/demo/brivane_demo_server_root" "$work/root"
# The server runs until its standard input ends: the writing end is held by this script.
mkfifo "$work/server-input"
"$bin/tests/server/brivane_test_server" --root "$work/root" --tls "$work/root/tls/server.pem" \
    "$work/root/tls/server.key" <"$work/server-input" >"$work/server.log" 2>&1 &
pids+=($!)
exec 4>"$work/server-input"
port=$(wait_for_line "$work/server.log" '^listening [0-9]+$')
server=https://127.0.0.1:${port#listening }
echo "run: demo resources server at $server"

# The updater trusts the demo authority besides its own embedded ones.
authority=$work/root/tls/ca.pem
updater=("$bin/updater/updater" --product-sku brivane-demo --server "$server" --
    "$bin/tests/demo/brivane_demo_product" --started-by-updater)
printf -v command ' %q' "${updater[@]}"
echo "run: SSL_CERT_FILE=$(printf %q "$authority")$command"
# The updater's status goes to a file when it ends, however long that takes: the script waits on no process number,
# which the system may have given to another process by then.
(
    status=0
    SSL_CERT_FILE=$authority "${updater[@]}" || status=$?
    echo "$status" >"$ended.part"
    mv "$ended.part" "$ended"
) &

# During the download the window shows its bar's colour.
if wait_for_line "$work/server.log" '^GET /files/' "$ended" >/dev/null; then
    if "$bin/tests/demo/brivane_capture_window" "$DISPLAY" "Auto Update" "$screenshot" FF00BCFA; then
        echo "run: picture of the window during the download: $screenshot"
    else
        echo "run: no picture of the window could be taken during the download" >&2
    fi
elif [ -e "$ended" ]; then
    echo "run: the updater ended before its download began"
else
    echo "run: no picture of the window could be taken during the download" >&2
fi

while [ ! -e "$ended" ]; do
    sleep 0.1
done
status=$(<"$ended")
echo "run: the updater ended with status $status"
exit "$status"
