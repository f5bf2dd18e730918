# `cmake --install`: the program and its libraries in PREFIX/lib/pdf-tessivo
# (the libraries find the program in their own folder), links in PREFIX/bin,
# the desktop entry with its icon, the thumbnailer entry and the bus services' activation
# files. Nothing goes under /etc and no default application is changed.
set(tessivo_program_dir lib/pdf-tessivo)
set(tessivo_installed)
foreach(target PDF-Tessivo PDF-Tessivo-desktop TVo64 pdftessivo-tool pdftessivo-thumbnailer tessivo-index-worker
               PDFTessivo PDFTessivo64 tessivo_pdfengine)
  if(TARGET ${target})
    list(APPEND tessivo_installed ${target})
  endif()
endforeach()
install(TARGETS ${tessivo_installed}
  RUNTIME DESTINATION ${tessivo_program_dir}
  LIBRARY DESTINATION ${tessivo_program_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/help/ DESTINATION ${tessivo_program_dir}/help)
install(FILES ${PROJECT_BINARY_DIR}/program/coversheet.pdf DESTINATION ${tessivo_program_dir})
install(FILES ${PROJECT_BINARY_DIR}/program/org.pdftessivo.worker.policy DESTINATION share/polkit-1/actions)
install(FILES ${PROJECT_SOURCE_DIR}/program/icons/pdf-tessivo.svg DESTINATION share/icons/hicolor/scalable/apps)
if(EXISTS ${PROJECT_BINARY_DIR}/program/JScriptBeautify.js OR TARGET tessivo_js_beautify)
  install(FILES ${PROJECT_BINARY_DIR}/program/JScriptBeautify.js DESTINATION ${tessivo_program_dir} OPTIONAL)
endif()
install(CODE "set(TESSIVO_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallFiles.cmake)
