#!/bin/sh
# Compiler launcher of the KS_CHECK_ALONE build (cmake/KsCheckAlone.cmake):
# runs the compile it is given (with any launcher before it, ccache) syntax
# only, then leaves an empty file where the object would have been, so that
# the build goes on to the next source.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit $?
if [ -n "$out" ]; then : >"$out"; fi
