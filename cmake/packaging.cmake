# Installation layout and the Debian package (cpack -G DEB).

include(GNUInstallDirs)

set(grix_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# "cmake --build build --target uninstall" removes the installed files and
# the folders the install made, and no folder that was there before: so
# the install notes which of its folders are missing before it starts.
# Staged installs (DESTDIR, as cpack makes them) are nothing to undo.
set(grix_install_folders ${CMAKE_CURRENT_BINARY_DIR}/install_folders.txt)
install(CODE "set(grix_folders_file [[${grix_install_folders}]])
set(grix_folders [[${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${grix_completion_dir};${CMAKE_INSTALL_DOCDIR}]])")
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    set(missing "")
    if(EXISTS "${grix_folders_file}")
      file(STRINGS "${grix_folders_file}" missing)
    endif()
    foreach(folder IN LISTS grix_folders)
      # A relative prefix is taken from where the install runs.
      get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
      cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE path)
      string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
      while(NOT path STREQUAL "" AND NOT EXISTS "${path}")
        list(APPEND missing "${path}")
        cmake_path(GET path PARENT_PATH parent)
        if(parent STREQUAL path)
          break()
        endif()
        set(path "${parent}")
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing "\n" text)
    file(WRITE "${grix_folders_file}" "${text}\n")
  endif()
]])
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D manifest=${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt
          -D folders=${grix_install_folders} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

install(TARGETS grix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs manual pages compressed; man reads both forms.
find_program(GZIP_EXECUTABLE gzip)
if(GZIP_EXECUTABLE)
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/grix.1.gz)
  add_custom_command(
    OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/doc/grix.1 grix.1
    COMMAND ${GZIP_EXECUTABLE} -9nf grix.1
    DEPENDS doc/grix.1
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${man_page})
else()
  set(man_page ${CMAKE_CURRENT_SOURCE_DIR}/doc/grix.1)
endif()
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES completions/grix.bash DESTINATION ${grix_completion_dir} RENAME grix)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# The package names the same maintainer and home page as "grix -V" and
# "grix -h" do: both come from the values CMakeLists.txt sets.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GRIX_COPYRIGHT_HOLDER} <${GRIX_BUG_ADDRESS}>")

# Debian wants a changelog with every package, compressed like the page.
configure_file(packaging/changelog.in changelog @ONLY)
if(GZIP_EXECUTABLE)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${changelog}
    COMMAND ${GZIP_EXECUTABLE} -9nkf changelog
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    VERBATIM)
  add_custom_target(compressed_changelog ALL DEPENDS ${changelog})
else()
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
endif()
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME grix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${GRIX_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${GRIX_BUG_ADDRESS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert JPEG, PNG, GIF and WebP images to ASCII art")
# Debian wants the long description in lines shorter than 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "grix draws JPEG, PNG, GIF, WebP and PGM/PPM images with characters. It"
  "reads files, standard input or URLs (http, https, ftp, ftps, tftp and"
  "file) and writes plain text"
  "sized to the terminal, text coloured with ANSI escape sequences, or"
  "XHTML 1.0 Strict pages.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${GRIX_HOMEPAGE}")
# Runtime dependencies come from dpkg-shlibdeps. The exceptions are the
# libraries loaded with dlopen, which no linker records: libcurl for the
# download child, the termcap library for the terminal size, and the PNG,
# GIF and WebP decoders for images of their format.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libtinfo6, libpng16-16, libgif7, libwebp7, libwebpdemux2")
# Terminal types beyond the base set (alacritty and many more), and the
# certificates that https downloads verify against.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ncurses-term, ca-certificates")

include(CPack)
