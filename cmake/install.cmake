# cmake --install: the program with its tool links and media plugin in
# <prefix>/libexec/brova (the program starts ffmpeg/ffprobe from its own
# folder), a link <prefix>/bin/brova, the desktop entry with the file
# actions, and the icon. Binaries are installed stripped, as a distribution
# ships them. Installed straight into a prefix (no DESTDIR), the prefix's
# desktop and icon databases are brought up to date, so that file managers
# offer "Open with Brova" at once; a package's own triggers do that for a
# DESTDIR install.
if(NOT TARGET brova)
  return()
endif()

set(BROVA_INSTALL_DIR libexec/brova)

# The entry's labels come from the locale tables, the same texts the program uses.
file(READ ${PROJECT_SOURCE_DIR}/locales/en.json brova_locale_en)
file(READ ${PROJECT_SOURCE_DIR}/locales/es.json brova_locale_es)
foreach(pair "TRIM;shell.trim" "COMPRESS_10;shell.compress_10mb" "COMPRESS_25;shell.compress_25mb"
             "COMPRESS_DISCORD;shell.compress_discord" "EXTRACT;shell.extract_mp3" "CONVERT;shell.convert_mp4")
  list(GET pair 0 name)
  list(GET pair 1 key)
  string(JSON ${name}_EN GET "${brova_locale_en}" "${key}")
  string(JSON ${name}_ES GET "${brova_locale_es}" "${key}")
endforeach()
set(BROVA_DESKTOP_TEMPLATE ${CMAKE_BINARY_DIR}/data/brova.desktop.in)
configure_file(${PROJECT_SOURCE_DIR}/data/brova.desktop.in ${BROVA_DESKTOP_TEMPLATE} @ONLY)

# Read by the strip step that CMake generates for each installed binary.
install(CODE "set(CMAKE_INSTALL_DO_STRIP ON)")
install(TARGETS brova RUNTIME DESTINATION ${BROVA_INSTALL_DIR})
install(TARGETS gstbrovaasset LIBRARY DESTINATION ${BROVA_INSTALL_DIR}/gstreamer)
install(FILES ${PROJECT_SOURCE_DIR}/data/brova.svg DESTINATION share/icons/hicolor/scalable/apps)
# Links and the entry depend on the prefix chosen at install time.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  foreach(tool ffmpeg ffprobe)
    file(REMOVE \"\${root}/${BROVA_INSTALL_DIR}/\${tool}\")
  endforeach()
  file(CREATE_LINK \"${BROVA_SYSTEM_ffmpeg}\" \"\${root}/${BROVA_INSTALL_DIR}/ffmpeg\" SYMBOLIC)
  file(CREATE_LINK \"${BROVA_SYSTEM_ffprobe}\" \"\${root}/${BROVA_INSTALL_DIR}/ffprobe\" SYMBOLIC)
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(REMOVE \"\${root}/bin/brova\")
  file(CREATE_LINK \"../${BROVA_INSTALL_DIR}/brova\" \"\${root}/bin/brova\" SYMBOLIC)
  file(READ \"${BROVA_DESKTOP_TEMPLATE}\" entry)
  string(REPLACE \"%PROGRAM%\" \"\${CMAKE_INSTALL_PREFIX}/bin/brova\" entry \"\${entry}\")
  file(WRITE \"\${root}/share/applications/brova.desktop\" \"\${entry}\")
  message(STATUS \"Installing: \${root}/share/applications/brova.desktop\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(update_desktop_database update-desktop-database)
    if(update_desktop_database)
      message(STATUS \"Updating: \${root}/share/applications/mimeinfo.cache\")
      execute_process(COMMAND \"\${update_desktop_database}\" -q \"\${root}/share/applications\")
    endif()
    find_program(gtk_update_icon_cache gtk-update-icon-cache)
    if(gtk_update_icon_cache)
      message(STATUS \"Updating: \${root}/share/icons/hicolor/icon-theme.cache\")
      # A prefix's icon folder often has no theme index of its own.
      execute_process(COMMAND \"\${gtk_update_icon_cache}\" -q -f -t \"\${root}/share/icons/hicolor\")
    endif()
  endif()
")
