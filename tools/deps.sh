#!/bin/sh
# Installs what building, testing and benchmarking need, and only what is
# missing: a second run touches neither the network nor needs root.
#   tools/deps.sh            build + test packages
#   tools/deps.sh bench      also the benchmark peers
#   tools/deps.sh fuzz       also clang and its sanitizer runtimes
#   tools/deps.sh wasm       also clang and lld for wasm32 (the example marker module)
set -eu

PYTHON=${PYTHON:-python3}
want_apt="g++ cmake pkg-config libre2-dev libdeflate-dev zlib1g-dev libgtest-dev wabt"
want_py="pytest hypothesis jsonschema scikit_build_core:scikit-build-core ninja:ninja"
for extra in "$@"; do
  case "$extra" in
    bench) want_py="$want_py orjson yaml:PyYAML msgpack wasm3:pywasm3 omegaconf:omegaconf _jsonnet:jsonnet" ;;
    fuzz) want_apt="$want_apt clang-19 lld-19 libclang-rt-19-dev" ;;
    wasm) want_apt="$want_apt clang-19 lld-19" ;;
    *) echo "deps.sh: unknown group '$extra'" >&2; exit 2 ;;
  esac
done

missing_apt=""
for pkg in $want_apt; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing_apt="$missing_apt $pkg"
  fi
done
if [ -n "$missing_apt" ]; then
  echo "deps.sh: installing system packages:$missing_apt"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
      echo "deps.sh: missing system packages:$missing_apt (run as root once)" >&2; exit 1
    fi
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing_apt
fi

missing_py=""
for spec in $want_py; do
  mod=${spec%%:*}
  pkg=${spec#*:}
  if ! "$PYTHON" -c "import importlib.util,sys; sys.exit(importlib.util.find_spec('$mod') is None)" 2>/dev/null; then
    missing_py="$missing_py $pkg"
  fi
done
if [ -n "$missing_py" ]; then
  echo "deps.sh: installing Python packages:$missing_py"
  "$PYTHON" -m pip install -q $missing_py
fi
