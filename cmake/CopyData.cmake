# Copies the sample data's loose files into the program's data folder:
#   cmake -DSRC=<data> -DDST=<bin/data> -P CopyData.cmake
# data/pack/ is left out (it becomes the pack). A configuration the game has
# written beside the program (default.cfg) is the player's: it is copied only
# when none is there yet. Other files are copied when they differ.
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*)
foreach(name IN LISTS files)
  if(name MATCHES "^pack/")
    continue()
  endif()
  if(name STREQUAL "default.cfg" AND EXISTS ${DST}/${name})
    continue()
  endif()
  get_filename_component(dir ${DST}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${SRC}/${name} ${DST}/${name} ONLY_IF_DIFFERENT)
endforeach()
