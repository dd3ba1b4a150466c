#!/usr/bin/env bash
# Creates the project's Python 3.12 virtual environment (if missing) and installs what a level of
# work needs. `demo`: the build tools and what the demo imports. `test`: that, plus the test tools
# from pip and, from Debian, GoogleTest, clang (libFuzzer), the zstd command (the tests write
# zstd files with it) and a German locale for the C++ tests. Both levels install zlib, ISA-L and
# libzstd from Debian, which the reader of compressed files builds with, and utf8proc, which maps
# letter case outside ASCII.
# The pip packages come from pyproject.toml's lists. Safe to run again: it only installs what is
# missing.
# `bench`: the peer libraries of the benchmark, for a venv of their own.
# Usage: tools/bootstrap.sh VENV demo|test|bench
set -euo pipefail
venv=${1:-.venv}
level=${2:-test}
cd "$(dirname "$0")/.."
# The last line says how long the set-up took (bash counts SECONDS from the script's start).
done_in() { echo "Set-up ($level) done in ${SECONDS} s"; }

find_python() {
    if command -v python3.12 >/dev/null 2>&1 && python3.12 -c 'import sys' >/dev/null 2>&1; then
        command -v python3.12
        return
    fi
    if command -v pyenv >/dev/null 2>&1; then
        for candidate in "$(pyenv root)"/versions/3.12*/bin/python3.12; do
            if [ -x "$candidate" ]; then
                echo "$candidate"
                return
            fi
        done
    fi
    return 1
}

if [ ! -x "$venv/bin/python" ]; then
    if ! py=$(find_python); then
        echo "error: no Python 3.12 found (neither python3.12 on PATH nor one under pyenv)." >&2
        echo "Install Python 3.12, then run this command again." >&2
        exit 1
    fi
    echo "Making $venv with Python $("$py" -c 'import platform; print(platform.python_version())') from $py"
    "$py" -m venv "$venv"
else
    echo "Using $venv, Python $("$venv/bin/python" -c 'import platform; print(platform.python_version())')"
fi

case "$level" in
demo) groups=(build demo) ;;
test) groups=(build demo test) ;;
bench) groups=(bench) ;; # the peers the benchmark measures, in a venv of their own
*) echo "error: unknown level $level (demo, test or bench)" >&2; exit 2 ;;
esac
# The build requirements too: the module is built without build isolation, for fast rebuilds.
mapfile -t requirements < <("$venv/bin/python" - "${groups[@]}" <<'PY'
import sys, tomllib
with open("pyproject.toml", "rb") as f:
    project = tomllib.load(f)
if sys.argv[1:] != ["bench"]:
    print("\n".join(project["build-system"]["requires"]))
for group in sys.argv[1:]:
    print("\n".join(project["project"]["optional-dependencies"][group]))
PY
)
# The benchmark's peers are measured at their current releases: a venv that already holds an
# older one moves up when the list changes, instead of keeping what it has.
upgrade=()
[ "$level" = bench ] && upgrade=(--upgrade)
stamp="$venv/.requirements-$level"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "${requirements[*]}" ]; then
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check "${upgrade[@]}" \
        "${requirements[@]}"
    echo "${requirements[*]}" >"$stamp"
fi

if [ "$level" = bench ]; then
    done_in
    exit 0
fi

is_root_with_apt() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; }
apt_install() {
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}
# Compressed files are read with zlib (gzip) and libzstd, gzip faster with ISA-L, and letter case
# outside ASCII is mapped with utf8proc. The module builds without them (a gzip file then reads
# slower, or like a zstd one fails to read; a case change of text outside ASCII fails), so for
# the demo they are installed where root can, and else named.
missing=()
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || missing+=(libisal-dev)
[ -f /usr/include/zstd.h ] || missing+=(libzstd-dev)
[ -f /usr/include/utf8proc.h ] || missing+=(libutf8proc-dev)
if [ "$level" = demo ]; then
    if [ ${#missing[@]} -gt 0 ]; then
        if is_root_with_apt; then
            apt_install "${missing[@]}"
        else
            echo "note: without ${missing[*]} (apt-get) the module still builds; compressed files" \
                "read slower or not at all, and case changes outside ASCII fail." >&2
        fi
    fi
    done_in
    exit 0
fi

# The C++ tests use GoogleTest, and the fuzz targets clang's libFuzzer, from Debian's packages.
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
command -v zstd >/dev/null 2>&1 || missing+=(zstd)
if [ ${#missing[@]} -gt 0 ]; then
    if is_root_with_apt; then
        apt_install "${missing[@]}"
    else
        echo "error: missing Debian packages: ${missing[*]} (install them with apt-get)." >&2
        exit 1
    fi
fi

# A German locale (decimal comma) lets the tests prove that numbers read the same under it.
# Optional: without it (and without root to make it) that test case skips.
if ! locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$' && is_root_with_apt; then
    if [ ! -f /usr/share/i18n/locales/de_DE ]; then
        apt_install locales
    fi
    localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
done_in
