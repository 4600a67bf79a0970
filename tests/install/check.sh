#!/usr/bin/env bash
# Installs a built tree into a staging prefix and checks what a user of the
# library gets there: exactly the header, the version header, libtarvex.so
# with its SONAME and version links, tarvex.pc and the CMake package; then
# builds the C consumer and the C examples (examples/c) against it with
# pkg-config and with find_package, runs the consumer both ways and the
# examples against the simulated camera program. Exits non-zero on the first
# failure.
#
#   bash tests/install/check.sh [build directory, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
here=tests/install

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$stage" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

# What was installed: the library's files and nothing else.
pc=$(find "$stage" -name tarvex.pc)
[ -n "$pc" ] || fail "no tarvex.pc installed"
libdir=$(dirname "$(dirname "$pc")")
config=$(find "$stage" -name tarvexConfig.cmake)
[ -n "$config" ] || fail "no tarvexConfig.cmake installed"
while IFS= read -r f; do
  case "${f#"$stage"/}" in
    include/tarvex.h | include/tarvex_version.h) ;;
    "${libdir#"$stage"/}"/libtarvex.so | "${libdir#"$stage"/}"/libtarvex.so.*) ;;
    "${libdir#"$stage"/}"/pkgconfig/tarvex.pc) ;;
    "${libdir#"$stage"/}"/cmake/tarvex/tarvex*.cmake) ;;
    *) fail "installed a file that is not the library's: ${f#"$stage"/}" ;;
  esac
done < <(find "$stage" -type f -o -type l)
[ -f "$stage/include/tarvex.h" ] && [ -f "$stage/include/tarvex_version.h" ] || fail "headers missing"

# The SONAME and the version links.
soname=$(readelf -d "$libdir/libtarvex.so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = libtarvex.so.0 ] || fail "SONAME is '$soname', not libtarvex.so.0"
[ "$(readlink "$libdir/libtarvex.so")" = libtarvex.so.0 ] || fail "libtarvex.so does not link to libtarvex.so.0"
real=$(readlink "$libdir/libtarvex.so.0")
[[ "$real" == libtarvex.so.0.* && -f "$libdir/$real" && ! -L "$libdir/$real" ]] ||
  fail "libtarvex.so.0 does not link to the versioned file"

needs_soname() {
  readelf -d "$1" | grep -q 'NEEDED.*\[libtarvex.so.0\]' || fail "$1 does not name libtarvex.so.0"
}

# pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
version=$(pkg-config --modversion tarvex)
# shellcheck disable=SC2046 # pkg-config's flags are separate words
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "-DEXPECTED_VERSION=\"$version\"" \
  "$here/consumer/consumer.c" $(pkg-config --cflags --libs tarvex) -o "$work/consumer-pkg-config"
needs_soname "$work/consumer-pkg-config"
LD_LIBRARY_PATH="$libdir" "$work/consumer-pkg-config" || fail "the pkg-config consumer failed"

# find_package.
cmake -S "$here/consumer" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_PREFIX_PATH=$stage" >"$work/cmake.log" || { cat "$work/cmake.log"; fail "configuring the consumer failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" || { cat "$work/cmake.log"; fail "building the consumer failed"; }
needs_soname "$work/cmake/consumer"
"$work/cmake/consumer" || fail "the find_package consumer failed"

# The examples as a user copies them: pkg-config, and their own CMakeLists.
for example in live_view receive_files; do
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror examples/c/$example.c $(pkg-config --cflags --libs tarvex) \
    -o "$work/$example-pkg-config" || fail "building examples/c/$example.c with pkg-config failed"
  needs_soname "$work/$example-pkg-config"
done
cmake -S examples/c -B "$work/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-Werror \
  "-DCMAKE_PREFIX_PATH=$stage" >"$work/examples.log" || { cat "$work/examples.log"; fail "configuring examples/c failed"; }
cmake --build "$work/examples" >>"$work/examples.log" || { cat "$work/examples.log"; fail "building examples/c failed"; }

# Run against the simulator: in a network namespace of their own where one
# can be made (root), else on a loopback address of the machine.
camsim=$build/tools/camsim/tarvex-camsim
[ -x "$camsim" ] || fail "no simulator at $camsim"
run=("$here/run-examples.sh" "$camsim" "$work/examples/live_view" "$work/receive_files-pkg-config" "$work/run")
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  LD_LIBRARY_PATH="$libdir" TARVEX_EXAMPLES_NETNS=1 unshare --net bash "${run[@]}" 127.0.0.2
else
  LD_LIBRARY_PATH="$libdir" bash "${run[@]}" "127.0.$((RANDOM % 200 + 40)).2"
fi

echo "install check: passed (libtarvex $version, $libdir)"
