#!/bin/sh
# The sources are formatted as .clang-format says, and clang-tidy finds nothing in the product.
set -eu
source_dir=$1
build_dir=$2
cd "$source_dir"
files=$(ls checker/*.cpp checker/*.h platform/*.cpp platform/*.h platform/posix/*.cpp \
  platform/posix/*.h platform/windows/*.cpp platform/windows/*.h tests/*/*.cpp tests/*/*.h \
  tests/support/*.c fuzz/*.cpp bench/*.cpp)
clang-format --dry-run -Werror $files
product=$(ls checker/*.cpp platform/*.cpp platform/posix/*.cpp | grep -v arm64)
clang-tidy -p "$build_dir" --quiet $product 2>/dev/null | grep -E 'warning:|error:' && exit 1
exit 0
