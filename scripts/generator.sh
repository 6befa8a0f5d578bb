# Sourced by the scripts that configure build folders (build.sh, test.sh,
# check-alone.sh): a new folder is made for Ninja where it is installed (the
# install script installs it). Ninja starts a target's compiles while the
# libraries it links are still building, and finds nothing to do in a
# fraction of a second, where Makefiles' recursive make spent about 10 s of
# CPU per build folder checking dependencies even when nothing had changed.
# A folder keeps the generator it was made with (CMake reads it from the
# folder's cache; this only sets the default for new ones), and
# CMAKE_GENERATOR set by the caller wins.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then
  export CMAKE_GENERATOR=Ninja
fi
