# The Debian packages that building and testing zoziri needs, listed here and nowhere else.
# `need_packages` (scripts/test) and `need PACKAGE...` install those missing when they may
# (root, or sudo that asks no password); otherwise they name them and fail, so that a user who
# has them all needs no root at all.
zoziri_packages=(
  cmake g++ make dpkg-dev man-db            # the native build, its .deb and its manual page
  libgtest-dev googletest                   # the tests; the sources are for the cross builds
  clang libclang-rt-14-dev                  # the fuzz targets
  clang-format clang-tidy                   # the format and lint gates
  valgrind lintian                          # memcheck over the end-to-end runs; the .deb
  zlib1g-dev                                # archives' deflated members
  dosfstools mtools fdisk zip unzip python3 # fixtures: disk images and archives
  qemu-utils p7zip-full                     # disk images as emulators keep them; 7-Zip reads VHDs
                                            # and shrunk and imploded ZIP members
  libdsk-utils mame-tools                   # fixtures: floppy images (dsktrans, floptool)
  libzstd-dev                               # qcow2's zstd clusters, where the target has it
  liblzma-dev libflac-dev                   # CHD's LZMA and FLAC hunks (genisoimage: its CDs)
  liblzma-dev:arm64 libflac-dev:arm64 genisoimage
  arc unar                                  # ARC archives: arc writes them, lsar confirms
  arj jlha-utils lhasa                      # fixtures: ARJ and LHA archives, and their tests
  cksfv rhash                               # zoziri-scan --sfv's lists, checked by their readers
  genisoimage bchunk python3-pycdlib        # fixtures: CD images; bchunk and pycdlib confirm them
  libbenchmark-dev libdeflate-dev libisal-dev # the benchmarks, their peers (read by the lint)
  g++-aarch64-linux-gnu qemu-user-static zlib1g-dev:arm64           # ARM64, under qemu-user
  libzstd-dev:arm64                                                 # ARM64: qcow2's zstd clusters
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine         # Windows, under Wine
)
# What bench/run needs besides a compiler and CMake: the peers and tools it measures with, and
# the tools that make its images and archives.
zoziri_bench_packages=(libbenchmark-dev libdeflate-dev libdeflate-tools libisal-dev rhash
  hyperfine time zlib1g-dev dosfstools mtools python3 arc unzip)

need_packages() { need "${zoziri_packages[@]}"; }

need() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  # apt finds a package of another architecture (zlib1g-dev:arm64) only once dpkg has that
  # architecture and apt has read its lists: without both, it cannot locate the package.
  local architectures=()
  local architecture
  for package in "${missing[@]}"; do
    case "$package" in
      *:*)
        architecture=${package#*:}
        [ "$architecture" = "$(dpkg --print-architecture)" ] && continue
        dpkg --print-foreign-architectures | grep -qx "$architecture" && continue
        case " ${architectures[*]} " in *" $architecture "*) continue ;; esac
        architectures+=("$architecture")
        ;;
    esac
  done
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo=(sudo -n)
    else
      # One line that works when pasted, the architectures first: each step through sudo
      # where there is one, else the whole line as root through su (a plain Debian has no sudo).
      local root="sudo "
      command -v sudo >/dev/null || root=""
      local steps=""
      for architecture in "${architectures[@]}"; do
        steps+="${root}dpkg --add-architecture $architecture && "
      done
      [ -z "$steps" ] || steps+="${root}apt-get update && "
      local line="${steps}${root}apt-get install --no-install-recommends ${missing[*]}"
      [ -n "$root" ] || line="su -c '$line'"
      echo "missing Debian packages: ${missing[*]}" >&2
      echo "install them with: $line" >&2
      return 1
    fi
  fi
  echo "installing ${missing[*]}" >&2
  for architecture in "${architectures[@]}"; do
    "${sudo[@]}" dpkg --add-architecture "$architecture"
  done
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}
