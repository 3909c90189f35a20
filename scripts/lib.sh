# Shared by scripts/run, scripts/test and .ci/run: installs what the build needs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake ninja-build g++ ccache python3 libgtest-dev libgmock-dev libbenchmark-dev python3-numpy python3-fonttools fonts-dejavu-core fonts-urw-base35 ghostscript fonts-texgyre fonts-cantarell fonts-noto-core python3-booleanoperations python3-freetype freetype2-demos libttfautohint-dev python3-fontforge python3-shapely)
PACKAGES+=(t1utils lmodern)  # the Type 1 oracles: t1disasm and its kin, Latin Modern PFB files
PACKAGES+=(lcdf-typetools fonts-lmodern)  # Type 1 writing: t1lint and t1testpage
PACKAGES+=(fonts-liberation libfreetype-dev)  # the rasteriser: its FreeType oracle and benchmark
PACKAGES+=(tex-gyre texlive-fonts-recommended)  # the Type 1 corpus oracle: TeX Gyre, rsfs, manfnt and URW Type 1 fonts
PACKAGES+=(potrace libpotrace-dev python3-scipy)  # automatic tracing: the potrace oracle and benchmark reference
PACKAGES+=(cdlabelgen)  # EPS import: its EPS artwork is the oracle's input
PACKAGES+=(libtk8.6)  # EPS import: Tk's two Illustrator logos, drawn with v and y curves
PACKAGES+=(libreoffice-draw-nogui)  # picture export: LibreOffice converts the pictures for the oracle
PACKAGES+=(python3-pil)  # EPS export: the oracle compares Ghostscript's renderings
PACKAGES+=(libpng-dev libpixman-1-dev)  # drawing: PNG output and golden images; the pixman region and fill oracles
PACKAGES+=(fonts-liberation2 culmus fonts-wine fonts-droid-fallback ruby-prawn)  # the sfnt reader and TrueType glyph import: Debian's TrueType fonts and Panic+Sans.dfont
PACKAGES+=(opentype-sanitizer fondu)  # TrueType writing: ots-sanitize checks the fonts written, fondu reads the Macintosh resource file
PACKAGES+=(fonts-noto-mono)  # TrueType import: Noto Mono's post 3.0 among the oracle's fonts
PACKAGES+=(fonts-lato fonts-crosextra-carlito fonts-freefont-ttf)  # TrueType import and writing: post 3.0 with a Macintosh byte table, codes past U+FFFF
PACKAGES+=(libfreetype-dev)  # fonts: the font baker of buildtools/fontbake; metrics files: the benchmark attaches AFM files with FreeType
PACKAGES+=(sox)  # sounds: sox writes the WAV files and reads their formats for the oracle
PACKAGES+=(libsdl2-dev xvfb xdotool x11-apps imagemagick)  # the SDL2 host, and the X server test: Xvfb, xdotool, ImageMagick's import and compare
PACKAGES+=(libcairo2-dev)  # device graphics: the benchmark's cairo reference
PACKAGES+=(xfonts-utils pcf2bdf angband-data)  # bitmap-font files: bdftopcf and pcf2bdf read the BDF files; angband-data's font libraries (with fonts-wine's) are read
PACKAGES+=(xfonts-base)  # Macintosh font files: the 9x15 strike that ufond makes a suitcase of for the strike import oracle

ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

# configure_and_build BUILD_DIR [cmake options...]; FONTDESK_BUILD_TARGET names one target to build (default: all).
configure_and_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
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
