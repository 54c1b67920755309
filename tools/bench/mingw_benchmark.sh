#!/usr/bin/env bash
# Google Benchmark for the Windows build, once per machine: Debian's source
# package (apt-get source, from a deb-src entry of its own under build/, so
# that the system's apt configuration is left alone), built with the
# project's MinGW-w64 toolchain file and installed under build/deps. What
# apt-get and the build print goes to build/deps/benchmark-mingw.log, and one
# line to standard error says so; a failure prints the log's end.
#   tools/bench/mingw_benchmark.sh   prints the folder of benchmarkConfig.cmake
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
deps=$root/build/deps
prefix=$deps/benchmark-mingw
config=$prefix/lib/cmake/benchmark
if [ -f "$config/benchmarkConfig.cmake" ]; then
  echo "$config"
  exit 0
fi

log=$deps/benchmark-mingw.log
mkdir -p "$deps"
: >"$log"
trap 'status=$?; [ $status -eq 0 ] || { tail -n 30 "$log" >&2; echo "mingw_benchmark: failed (log: $log)" >&2; }' EXIT

apt_dir=$deps/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$deps/src"
# The suite of the installed system: the source is the one its
# libbenchmark-dev was built from.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")

if ! command -v dpkg-source >/dev/null 2>&1; then
  echo "mingw_benchmark: apt-get source needs dpkg-source (Debian package dpkg-dev; ./dev deps installs it)" >&2
  exit 1
fi
if ! ls "$deps"/src/benchmark-*/CMakeLists.txt >/dev/null 2>&1; then
  apt-get "${apt_opts[@]}" -qq update >>"$log" 2>&1
  (cd "$deps/src" && apt-get "${apt_opts[@]}" -qq source benchmark >>"$log" 2>&1)
fi
src=$(ls -d "$deps"/src/benchmark-*/ | head -n 1)
# Debian's packaging takes the version from its changelog, not from git.
version=$(basename "$src" | sed 's/^benchmark-//')

cmake -S "$src" -B "$deps/benchmark-mingw-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
  -DGIT_VERSION="$version" -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DBUILD_SHARED_LIBS=OFF \
  >>"$log" 2>&1
cmake --build "$deps/benchmark-mingw-build" -j 4 >>"$log" 2>&1
cmake --install "$deps/benchmark-mingw-build" >>"$log" 2>&1
echo "mingw_benchmark: built Google Benchmark $version for MinGW-w64 under ${prefix#"$root"/} (log: ${log#"$root"/})" >&2
echo "$config"
