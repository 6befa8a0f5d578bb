# Copies the sample data's loose files into the program's data folder:
#   cmake -DSRC=<data> -DDST=<bin/data> [-DMADE=<made_data>]
#         [-DMODELS=<pack_models> -DMODELS_DST=<pack_models>] -P CopyData.cmake
# data/pack/ is left out (it becomes the pack). A configuration the game has
# written beside the program (default.cfg) is the player's: it is copied only
# when none is there yet. Other files are copied when they differ.
# MADE: the folder the data tools wrote into; every file under it is copied
# into DST too, when it differs. MODELS: a folder of the pack's models copied
# into MODELS_DST the same way (a build that takes another build's data).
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

function(copy_made from to)
  if(NOT IS_DIRECTORY ${from})
    message(FATAL_ERROR "CopyData: no folder ${from} (the data tools have not run there)")
  endif()
  file(GLOB_RECURSE made RELATIVE ${from} ${from}/*)
  foreach(name IN LISTS made)
    get_filename_component(dir ${to}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(COPY_FILE ${from}/${name} ${to}/${name} ONLY_IF_DIFFERENT)
  endforeach()
endfunction()
if(DEFINED MADE)
  copy_made(${MADE} ${DST})
endif()
if(DEFINED MODELS)
  copy_made(${MODELS} ${MODELS_DST})
endif()
