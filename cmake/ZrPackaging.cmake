# Installation and the two Debian packages (make package), both under
# /opt/zrhdscli:
#   zrhdscli           the plug-in and what it needs at run time
#     lib/libzrhdscli.so            the plug-in
#     lib/libzrhost.so              the host stand-in it links against
#     share/zrhdscli/README.md, share/zrhdscli/docs/reference.md
#     /usr/lib/tmpfiles.d/zrhdscli.conf and a postinst: the private lock
#                                   directory /run/lock/zrhost, root's
#   zrhdscli-testkit   the test kit; depends on zrhdscli of the same version
#     bin/ccisim                    the array simulator
#     libexec/zrhdscli/cci/         the CCI tool names, links to bin/ccisim
#     bin/zrtesthost                the test host
#     share/zrhdscli/scenarios/     the scenario files
# The packages' binaries are stripped; their debug symbols go into packages
# of their own, as Debian ships them: <package>-dbgsym (a .ddeb beside the
# .deb) with one file per binary under /usr/lib/debug/.build-id/, found by
# gdb from the build id of the installed binary.
#
# Components: plugin and testkit (what `cmake --install` installs), and
# plugin_system, the files outside the prefix, installed only into the
# package (never onto the building machine).
include(GNUInstallDirs)

set(zr_doc_dir ${CMAKE_INSTALL_DATADIR}/zrhdscli)
set_target_properties(zrhdscli PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS zrhdscli zrhost LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT plugin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${zr_doc_dir} COMPONENT plugin)
install(FILES ${CMAKE_SOURCE_DIR}/docs/reference.md DESTINATION ${zr_doc_dir}/docs
        COMPONENT plugin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zrhdscli.tmpfiles DESTINATION /usr/lib/tmpfiles.d
        RENAME zrhdscli.conf COMPONENT plugin_system EXCLUDE_FROM_ALL)

if(TARGET ccisim)
  set_target_properties(ccisim PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ccisim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT testkit)
  # Relative links, so the tree works wherever it is installed or unpacked.
  set(zr_cci_dir ${CMAKE_INSTALL_LIBEXECDIR}/zrhdscli/cci)
  file(RELATIVE_PATH zr_cci_target /prefix/${zr_cci_dir} /prefix/${CMAKE_INSTALL_BINDIR}/ccisim)
  foreach(tool raidcom raidqry raidscan pairsyncwait horcmstart.sh horcmshutdown.sh)
    install(CODE "
      set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${zr_cci_dir}\")
      file(MAKE_DIRECTORY \"\${dir}\")
      file(CREATE_LINK \"${zr_cci_target}\" \"\${dir}/${tool}\" SYMBOLIC)" COMPONENT testkit)
  endforeach()
endif()
if(TARGET zrtesthost)
  set_target_properties(zrtesthost PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS zrtesthost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT testkit)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/testhost/scenarios DESTINATION ${zr_doc_dir}
          COMPONENT testkit FILES_MATCHING PATTERN "*.json")
endif()

# The maintainer script goes into the package under its control name.
configure_file(${CMAKE_SOURCE_DIR}/packaging/zrhdscli.postinst
               ${CMAKE_BINARY_DIR}/packaging/zrhdscli/postinst COPYONLY)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zrhdscli")
set(CPACK_PACKAGE_VERSION "1.0.0")
set(CPACK_PACKAGE_CONTACT "zrhdscli maintainers <zrhdscli@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/opt/zrhdscli")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin plugin_system testkit)
set(CPACK_COMPONENT_PLUGIN_GROUP plugin)
set(CPACK_COMPONENT_PLUGIN_SYSTEM_GROUP plugin)
set(CPACK_COMPONENT_TESTKIT_GROUP testkit)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME "zrhdscli")
set(CPACK_DEBIAN_TESTKIT_PACKAGE_NAME "zrhdscli-testkit")
# The first line of each description is its summary.
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "Hitachi VSP snapshot-engine plug-in
The plug-in libzrhdscli.so and the host stand-in library it links against.")
set(CPACK_DEBIAN_TESTKIT_DESCRIPTION "Test kit of the zrhdscli plug-in
Array simulator, its CCI tool names, test host and scenarios. For test
machines only: the tool names answer from a simulated array, so their
directory is never a CCI or HORCM path on a backup host.")
# What each package's own binaries load (readelf -d): the plug-in needs no
# SQLite; the simulator and the test host do.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_TESTKIT_PACKAGE_DEPENDS
    "zrhdscli (= ${CPACK_PACKAGE_VERSION}), libc6, libstdc++6, libgcc-s1, libsqlite3-0")
set(CPACK_DEBIAN_PLUGIN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/zrhdscli/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
# After cpack: the right Installed-Size, no path of the build in a shipped
# binary, and README.md's footprint tables checked against the packages.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/ZrPackageCheck.cmake)
set(CPACK_ZR_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_ZR_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_ZR_SOURCE_DIR ${CMAKE_SOURCE_DIR})
include(CPack)
