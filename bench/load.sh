# The load the bench loops run beside: a CPU-bound process and a disk writer that keeps the disk busy
# with synchronous flushes. Sourced; start_load FOLDER starts it (the writer's file goes there) and
# stops it when the script exits.
load_helpers=()
load_folder=

stop_load() {
    for pid in "${load_helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${load_helpers[@]}"; do wait "$pid" 2>/dev/null || true; done
    [[ -z $load_folder ]] || rm -f "$load_folder/disk-load"
}

start_load() {
    load_folder=$1
    trap stop_load EXIT
    yes >/dev/null &
    load_helpers+=($!)
    (while :; do
        dd if=/dev/zero of="$load_folder/disk-load" bs=1M count=500 conv=fsync status=none
        rm -f "$load_folder/disk-load"
    done) &
    load_helpers+=($!)
}
