#!/bin/sh
# Compiler launcher of the KS_CHECK_ALONE build (cmake/KsCheckAlone.cmake):
# runs the compile it is given (with any launcher before it, ccache) syntax
# only, then leaves an empty file where the object would have been, so that
# the build goes on to the next source. A source in a folder <name>.gch/ is
# compiled in full instead: its object is a precompiled header that folder
# holds (ks_alone_gtest_pch).
out=
src=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  [ "$prev" = "-c" ] && src=$arg
  prev=$arg
done
case $src in
  *.gch/*) exec "$@" ;;
esac
"$@" -fsyntax-only || exit $?
if [ -n "$out" ]; then : >"$out"; fi
