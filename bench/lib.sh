# Checks every benchmark script makes before it starts; sourced by bench/*/run.sh.

# need_tools PACKAGES TOOL...: each tool is on the PATH, or the script ends naming the packages.
need_tools() {
    local packages=$1 tool
    shift
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "run.sh: $tool not found (packages: $packages)" >&2
            exit 1
        fi
    done
}

# need_time: GNU time, which the scripts read CPU times from.
need_time() {
    if [[ ! -x /usr/bin/time ]]; then
        echo "run.sh: /usr/bin/time not found (package: time)" >&2
        exit 1
    fi
}

# need_cli PATH: the quendel-cli to time.
need_cli() {
    if [[ ! -x $1 ]]; then
        echo "run.sh: quendel-cli not found at $1 (set QUENDEL_CLI)" >&2
        exit 1
    fi
}

# need_positive NAME VALUE...: each VALUE is a positive whole number; NAME is the setting it came from.
need_positive() {
    while (($# >= 2)); do
        if ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
            echo "run.sh: $1 must be a positive number" >&2
            exit 2
        fi
        shift 2
    done
}
