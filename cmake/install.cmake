# cmake --install: the program with its tool links and media plugin in
# <prefix>/libexec/brova (the program starts ffmpeg/ffprobe from its own
# folder), a link <prefix>/bin/brova, the desktop entry with the file
# actions, and the icon.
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
")
