# Shared by scripts/run, scripts/test and .ci/run: installs what the build needs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Three lists, each line saying why: what building the program needs, what running it needs, and
# what the tests and benchmarks need (their libraries, the oracles, the fonts they read, the peers
# the benchmarks measure against). scripts/run installs the first two, scripts/test and .ci/run all
# three. scripts/checkpackages checks them (each installs on a minimal Debian, the program's
# headers and libraries come from the first two) and measures their sizes.
BUILD_PACKAGES=(cmake ninja-build g++ python3)  # the compiler, CMake and Ninja; the class-table and resource generators are Python
BUILD_PACKAGES+=(ccache)  # rebuilds come from the compiler cache
BUILD_PACKAGES+=(libsdl2-dev)  # the SDL2 host: the program's window, input and sounds
BUILD_PACKAGES+=(libpng-dev)  # PNG output: screenshots and printing to PNG pages
RUN_PACKAGES=(libsdl2-2.0-0 libpng16-16)  # the shared libraries the program loads: SDL2 and libpng
TEST_PACKAGES=(libgtest-dev libgmock-dev)  # the tests: GoogleTest
TEST_PACKAGES+=(libbenchmark-dev)  # the benchmarks: Google Benchmark
TEST_PACKAGES+=(python3-numpy python3-fonttools fonts-dejavu-core fonts-urw-base35 ghostscript fonts-texgyre fonts-cantarell fonts-noto-core python3-booleanoperations python3-freetype freetype2-demos libttfautohint-dev python3-fontforge python3-shapely)  # the first oracles: fontTools and numpy over Debian's fonts, Ghostscript, booleanOperations, FreeType, ttfautohint (hinting benchmark), FontForge's module, shapely
TEST_PACKAGES+=(t1utils lmodern)  # the Type 1 oracles: t1disasm and its kin, Latin Modern PFB files
TEST_PACKAGES+=(lcdf-typetools fonts-lmodern)  # Type 1 writing: t1lint and t1testpage
TEST_PACKAGES+=(fonts-liberation libfreetype-dev)  # the rasteriser: its FreeType oracle and benchmark; the font baker of buildtools/fontbake; the metrics benchmark attaches AFM files with FreeType
TEST_PACKAGES+=(tex-gyre texlive-fonts-recommended)  # the Type 1 corpus oracle: TeX Gyre, rsfs, manfnt and URW Type 1 fonts
TEST_PACKAGES+=(potrace libpotrace-dev python3-scipy)  # automatic tracing: the potrace oracle and benchmark reference
TEST_PACKAGES+=(cdlabelgen)  # EPS import: its EPS artwork is the oracle's input
TEST_PACKAGES+=(libtk8.6)  # EPS import: Tk's two Illustrator logos, drawn with v and y curves
TEST_PACKAGES+=(libreoffice-draw-nogui)  # picture export: LibreOffice converts the pictures for the oracle
TEST_PACKAGES+=(python3-pil)  # EPS export: the oracle compares Ghostscript's renderings
TEST_PACKAGES+=(libpixman-1-dev)  # drawing: the pixman region and fill oracles
TEST_PACKAGES+=(fonts-liberation2 culmus fonts-wine fonts-droid-fallback ruby-prawn)  # the sfnt reader and TrueType glyph import: Debian's TrueType fonts and Panic+Sans.dfont
TEST_PACKAGES+=(opentype-sanitizer fondu)  # TrueType writing: ots-sanitize checks the fonts written, fondu reads the Macintosh resource file
TEST_PACKAGES+=(fonts-noto-mono)  # TrueType import: Noto Mono's post 3.0 among the oracle's fonts
TEST_PACKAGES+=(fonts-lato fonts-crosextra-carlito fonts-freefont-ttf)  # TrueType import and writing: post 3.0 with a Macintosh byte table, codes past U+FFFF
TEST_PACKAGES+=(sox)  # sounds: sox writes the WAV files and reads their formats for the oracle
TEST_PACKAGES+=(xvfb xdotool x11-apps imagemagick)  # the X server test of the SDL2 host: Xvfb, xdotool, ImageMagick's import and compare
TEST_PACKAGES+=(libcairo2-dev)  # device graphics: the benchmark's cairo reference
TEST_PACKAGES+=(xfonts-utils pcf2bdf angband-data)  # bitmap-font files: bdftopcf and pcf2bdf read the BDF files; angband-data's font libraries (with fonts-wine's) are read
TEST_PACKAGES+=(xfonts-base)  # Macintosh font files: the 9x15 strike that ufond makes a suitcase of for the strike import oracle

# Every list at once, for the scripts that build and test everything.
ALL_PACKAGES=("${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}")

# ensure_packages PACKAGE...: installs those that are not installed (one dpkg-query for all).
ensure_packages() {
  local missing=()
  local installed
  installed="$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '/ install ok installed$/ {print $1}')" || true
  for package in "$@"; do
    grep -qxF "$package" <<<"$installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
  fi
}

# ensure_packages_once BUILD_DIR PACKAGE...: ensure_packages, skipped when the same list passed
# it before for this build folder (a stamp there holds a key of each list that passed), so that a
# second start on a built tree does not ask dpkg about every package again.
ensure_packages_once() {
  local dir="$1"; shift
  local stamp="$dir/.packages-checked"
  local key
  key="$(printf '%s\n' "$@" | sort -u | sha256sum | cut -d' ' -f1)"
  if [ -f "$stamp" ] && grep -qxF "$key" "$stamp"; then return 0; fi
  ensure_packages "$@"
  mkdir -p "$dir"
  echo "$key" >>"$stamp"
}

# configure_and_build BUILD_DIR [cmake options...]; FONTDESK_BUILD_TARGET names one target to build
# (default: all). A folder configured before with the same options is not configured again: the
# build itself configures anew when a CMake file changed.
configure_and_build() {
  local dir="$1"; shift
  local options
  options="$(printf '%s\n' "$@")"
  if [ ! -f "$dir/build.ninja" ] || [ ! -f "$dir/.configured-with" ] || [ "$(cat "$dir/.configured-with")" != "$options" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    printf '%s' "$options" >"$dir/.configured-with"
  fi
  cmake --build "$dir" ${FONTDESK_BUILD_TARGET:+--target "$FONTDESK_BUILD_TARGET"}
}

# The sanitizer builds (CI's sanitizer stage and the fuzz targets) use clang: the runtime uses
# std::source_location, which clang supports from version 15 on; the fuzzer runtime comes with
# clang's runtime-library package.
ensure_sanitizer_compiler() {
  local version="${FUZZ_CLANG_VERSION:-16}"
  ensure_packages "clang-${version}" "libclang-rt-${version}-dev"
  export CC="clang-${version}" CXX="clang++-${version}"
}

# configure_sanitizer_build BUILD_DIR: AddressSanitizer and UndefinedBehaviorSanitizer, the
# fuzzer's coverage in every library, the tests and the fuzz targets. -O1 with line tables builds
# and runs much faster than a build without optimisation; assertions stay on. The tests' own files
# build without optimisation (FONTDESK_TEST_COMPILE_OPTIONS).
configure_sanitizer_build() {
  cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DFONTDESK_FUZZ=ON \
    -DFONTDESK_SANITIZE=ON -DFONTDESK_BENCH=OFF -DFONTDESK_WERROR=ON >/dev/null
}

jobs() { nproc 2>/dev/null || echo 2; }
