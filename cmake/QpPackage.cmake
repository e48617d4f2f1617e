# What is installed besides the executables (man pages, shell completions, AppStream
# metainfo, licence, changelog), and the Debian package: cpack -G DEB in a build folder
# (scripts/package makes a Release one).

# Man pages, written in scdoc's markup, built and compressed as Debian keeps them.
find_program(QP_SCDOC scdoc)
find_program(QP_GZIP gzip REQUIRED)
set(qp_man_pages qarvel qarvel-virtual-programmer)
if(QP_BUILD_GUI)
  list(APPEND qp_man_pages QuilletPromTool)
endif()
if(QP_SCDOC)
  set(qp_man_outputs)
  foreach(page IN LISTS qp_man_pages)
    set(source ${PROJECT_SOURCE_DIR}/res/man/${page}.1.scd)
    set(output ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "set -e; \"$1\" < \"$2\" > \"$4.tmp\"; \"$3\" -9n < \"$4.tmp\" > \"$4\"; rm \"$4.tmp\""
              sh ${QP_SCDOC} ${source} ${QP_GZIP} ${output}
      DEPENDS ${source}
      COMMENT "Man page ${page}(1)"
      VERBATIM)
    list(APPEND qp_man_outputs ${output})
  endforeach()
  add_custom_target(qp_man_pages ALL DEPENDS ${qp_man_outputs})
  install(FILES ${qp_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "scdoc not found: no man pages (scripts/install-deps installs it)")
endif()

# Shell completions. bash and fish look a command's completion up by its name.
set(qp_completions ${PROJECT_SOURCE_DIR}/res/completions)
set(qp_commands qarvel qarvel-virtual-programmer)
if(QP_BUILD_GUI)
  list(APPEND qp_commands QuilletPromTool)
endif()
foreach(command IN LISTS qp_commands)
  install(FILES ${qp_completions}/qarvel.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
  install(FILES ${qp_completions}/${command}.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endforeach()
install(FILES ${qp_completions}/_qarvel DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

if(QP_BUILD_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/res/org.quilletpromtool.QuilletPromTool.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The package's documentation folder: the licence as a machine-readable copyright file,
# and the changelog, compressed.
set(QP_PACKAGE_NAME qarvel)
set(qp_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${QP_PACKAGE_NAME})
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE qp_license_lines)
set(qp_license_body)
set(qp_in_body FALSE)
foreach(line IN LISTS qp_license_lines)
  # The permission text starts after the copyright line.
  if(line MATCHES "^Permission ")
    set(qp_in_body TRUE)
  endif()
  if(qp_in_body)
    if(line STREQUAL "")
      string(APPEND qp_license_body " .\n")
    else()
      string(APPEND qp_license_body " ${line}\n")
    endif()
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/package/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${QP_PACKAGE_NAME}\n\n"
     "Files: *\n"
     "Copyright: 2026 the QuilletPromTool developers\n"
     "License: Expat\n"
     "${qp_license_body}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
  COMMAND sh -c "\"$1\" -9n < \"$2\" > \"$3\"" sh ${QP_GZIP}
          ${PROJECT_SOURCE_DIR}/res/package/changelog ${PROJECT_BINARY_DIR}/package/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/res/package/changelog
  VERBATIM)
add_custom_target(qp_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${qp_doc_dir})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QP_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QuilletPromTool developers <developers@quilletpromtool.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "front-end for the Qarvel Pro USB device programmer")
# One line each, as the control file wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Programs the TQ3K family of microcontrollers with the Qarvel Pro USB"
  "programmer: the QuilletPromTool dialog, the qarvel command line for scripts and"
  "production lines, and a virtual programmer to try everything without hardware."
  "Images come from Intel HEX or BIN files; a udev rule gives the user at the seat"
  "access to the programmer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by name at run time, so not found by shlibdeps: the HID stack and the ledger's
# database clients (dlopen'ed at first use, src/core/shared_library.h), with the versions
# shlibdeps gave for the same functions when they were linked; and the icon engine for
# the dialog's SVG icon.
set(qp_loaded_at_run_time
    "libhidapi-hidraw0 (>= 0.8.0~rc1+git20140201.3a66d4e+dfsg)"
    "libudev1 (>= 183)"
    "libsqlite3-0 (>= 3.7.15)"
    "libpq5"
    # The station server's HTTP (qarvel-serve only).
    "libcpp-httplib0.11")
if(QP_BUILD_GUI)
  list(APPEND qp_loaded_at_run_time "libqt6svg6")
endif()
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${qp_loaded_at_run_time})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/res/package/postinst
                                       ${PROJECT_SOURCE_DIR}/res/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
