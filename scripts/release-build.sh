# Sourced by the run commands, after `root` is set.

# Builds the Release targets named in the arguments (those this tree has),
# without the tests, and sets `bin` to the folder they land in.
build_release() {
  local build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLODESTAR_TESTS=OFF >/dev/null
  local available target
  local targets=()
  available=$(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z]*\): phony$/\1/p')
  for target in "$@"; do
    if grep -qx "$target" <<<"$available"; then targets+=("$target"); fi
  done
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  bin="$build/bin"
}

# The data folder holds mail addresses and device data: the folders made
# here are the owner's alone; those an operator made keep their modes. A
# folder another run command made at the same moment is as good as one made
# here: only a folder still missing after the try is a failure, said by
# mkdir.
make_private_folders() {
  local folder
  for folder in "$@"; do
    [ -d "$folder" ] || mkdir -m 0700 "$folder" 2>/dev/null || [ -d "$folder" ] ||
      mkdir -m 0700 "$folder"
  done
}
