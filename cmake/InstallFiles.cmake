# Run by `cmake --install`: the files that name the installed program, made
# for the prefix installed into (which --prefix may change).
set(program_dir ${CMAKE_INSTALL_PREFIX}/lib/pdf-tessivo)
set(TESSIVO_BIN ${CMAKE_INSTALL_PREFIX}/bin)
set(root $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX})

# The links in bin lead to the programs in their own folder, where the
# libraries and the program find each other.
file(MAKE_DIRECTORY ${root}/bin)
foreach(name PDF-Tessivo pdftessivo-thumbnailer pdftessivo-tool)
  file(REMOVE ${root}/bin/${name})
  file(CREATE_LINK ../lib/pdf-tessivo/${name} ${root}/bin/${name} SYMBOLIC)
endforeach()

configure_file(${TESSIVO_SOURCE_DIR}/cmake/install/pdf-tessivo.desktop.in
  ${root}/share/applications/pdf-tessivo.desktop @ONLY)
configure_file(${TESSIVO_SOURCE_DIR}/cmake/install/pdf-tessivo.thumbnailer.in
  ${root}/share/thumbnailers/pdf-tessivo.thumbnailer @ONLY)
set(TESSIVO_PROGRAM_DIR ${program_dir})
foreach(TESSIVO_SERVICE org.pdftessivo.ThumbnailProvider org.pdftessivo.PreviewHandler org.pdftessivo.Automation
                        org.pdftessivo.ReaderDropTarget)
  configure_file(${TESSIVO_SOURCE_DIR}/cmake/install/dbus.service.in
    ${root}/share/dbus-1/services/${TESSIVO_SERVICE}.service @ONLY)
endforeach()
