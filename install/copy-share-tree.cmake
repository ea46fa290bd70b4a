# cmake -DSOURCE=<install dir> -DDEST=<share dir> -P copy-share-tree.cmake
# Copies masterdir/, templates/ and the installation files into the share tree, making every
# folder (empty ones included) and leaving out the ".keep" placeholders.
foreach(dir masterdir templates)
  file(MAKE_DIRECTORY ${DEST}/${dir})
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${SOURCE}/${dir} ${SOURCE}/${dir}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${SOURCE}/${dir}/${entry})
      file(MAKE_DIRECTORY ${DEST}/${dir}/${entry})
    elseif(NOT entry MATCHES "(^|/)\\.keep$")
      get_filename_component(parent ${DEST}/${dir}/${entry} DIRECTORY)
      file(COPY ${SOURCE}/${dir}/${entry} DESTINATION ${parent})
    endif()
  endforeach()
endforeach()
foreach(name constrng.con refasp.ref sqlservr.sql oracle.sql)
  # The server scripts may stand beside the SQL of the other engines.
  foreach(place ${SOURCE} ${SOURCE}/sql)
    if(EXISTS ${place}/${name})
      file(COPY ${place}/${name} DESTINATION ${DEST})
    endif()
  endforeach()
endforeach()
