# Undoes "cmake --install": removes the files of the install manifest, then
# those of the folders noted by the install that are empty now, deepest
# first. Run by the "uninstall" target with -D manifest=... -D folders=...

if(NOT EXISTS "${manifest}")
  message(STATUS "Nothing to uninstall: no ${manifest}")
  return()
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

if(EXISTS "${folders}")
  file(STRINGS "${folders}" made)
  # A folder sorts after its parent: descending, it comes first.
  list(SORT made ORDER DESCENDING)
  foreach(folder IN LISTS made)
    if(IS_DIRECTORY "${folder}")
      file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
      if(left STREQUAL "")
        message(STATUS "Removing folder ${folder}")
        file(REMOVE_RECURSE "${folder}")
      endif()
    endif()
  endforeach()
  file(REMOVE "${folders}")
endif()
file(REMOVE "${manifest}")
