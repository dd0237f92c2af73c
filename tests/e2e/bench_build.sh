# Sourced by the benchmark scripts: sets `build` to the build folder they measure and says which.
# VANTOR_BUILD_DIR wins; else the optimised bench build when there is one; else the folders given,
# the first whose `needs` (a path inside the build) exists, the last one failing that.
#   bench_build <script name> <needs> <fallback folder>...
bench_build() {
  local name=$1 needs=$2
  shift 2
  if [[ -n ${VANTOR_BUILD_DIR:-} ]]; then
    build=$VANTOR_BUILD_DIR
  else
    build=""
    local dir
    for dir in "$root/build/bench" "$@"; do
      build=$dir
      [[ -e $dir/$needs ]] && break
    done
  fi
  local type=""
  [[ -f $build/CMakeCache.txt ]] && type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  echo "$name: measuring the build in $build (${type:-unknown type})"
}
