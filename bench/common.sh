# Shared by the benchmark scripts; source it after setting `root`.

# build_release BUILD_DIR TARGET... : configures BUILD_DIR with the release preset when needed and
# builds only the named targets, so unrelated work in progress cannot stop a benchmark.
build_release() {
    local build=$1
    shift
    if [ ! -f "$build/build.ninja" ]; then
        cmake --preset release -B "$build" -G Ninja >&2
    fi
    cmake --build "$build" --target "$@" >&2
}

# fresh_run_folder FOLDER : empties FOLDER and refuses a file system kept in memory, where an
# fdatasync costs nothing and would flatter every figure.
fresh_run_folder() {
    local folder=$1
    rm -rf "$folder"
    mkdir -p "$folder"
    local fs_type
    fs_type=$(stat -f -c %T "$folder")
    case "$fs_type" in
        tmpfs|ramfs)
            echo "$folder is on $fs_type; the benchmark needs a folder on the disk (set RUN_FOLDER)" >&2
            exit 1 ;;
    esac
}
