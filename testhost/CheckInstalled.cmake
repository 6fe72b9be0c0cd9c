# cmake -DBUILD=<build tree> -DPREFIX=<empty directory> -DSCENARIO=<scenario.json> -P CheckInstalled.cmake
# Builds the two Debian packages of the build into PREFIX (cpack, binaries
# stripped without -dbgsym packages; no shipped binary may name the build
# tree, but the README's footprint tables are not compared and the source
# tree is not looked for, since a sanitizer build differs in both), then:
#  - the plug-in's package holds no simulator, no file named like a CCI
#    tool and no test host, and does not depend on SQLite; the test kit
#    depends on the plug-in's package of its own version;
#  - both unpacked into one root, the test kit's test host runs the
#    scenario of the same name that the kit ships, loads the unpacked
#    plug-in and drives the unpacked simulator, never the build's.
set(tools ccisim zrtesthost raidcom raidqry raidscan pairsyncwait horcmstart.sh horcmshutdown.sh)

file(REMOVE_RECURSE ${PREFIX})
file(MAKE_DIRECTORY ${PREFIX}/root)
execute_process(COMMAND cpack --config ${BUILD}/CPackConfig.cmake -B ${PREFIX}/cpack
                        -D CPACK_OUTPUT_FILE_PREFIX=${PREFIX}/packages
                        -D CPACK_DEBIAN_DEBUGINFO_PACKAGE=OFF -D CPACK_STRIP_FILES=ON
                        -D CPACK_ZR_README= -D CPACK_ZR_SOURCE_DIR=
                WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
endif()

function(control deb field out)
  execute_process(COMMAND dpkg-deb -f ${deb} ${field} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -f ${deb} ${field} failed (${rc})")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

file(GLOB plugin_deb ${PREFIX}/packages/zrhdscli_*.deb)
file(GLOB kit_deb ${PREFIX}/packages/zrhdscli-testkit_*.deb)
if(NOT plugin_deb OR NOT kit_deb)
  message(FATAL_ERROR "cpack did not build both packages:\n${out}")
endif()

# The plug-in's package: none of the test kit's files, no SQLite.
execute_process(COMMAND dpkg-deb -c ${plugin_deb} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -c ${plugin_deb} failed (${rc})")
endif()
foreach(tool IN LISTS tools)
  string(REGEX MATCH "[^ \n]*/${tool}( [^\n]*)?\n" hit "${listing}")
  if(hit)
    message(FATAL_ERROR "the plug-in's package ships ${hit}")
  endif()
endforeach()
if(listing MATCHES "/scenarios/")
  message(FATAL_ERROR "the plug-in's package ships scenarios:\n${listing}")
endif()
control(${plugin_deb} Depends plugin_depends)
if(plugin_depends MATCHES "sqlite")
  message(FATAL_ERROR "the plug-in's package depends on SQLite: ${plugin_depends}")
endif()
control(${plugin_deb} Version version)
control(${kit_deb} Depends kit_depends)
if(NOT kit_depends MATCHES "(^|, )zrhdscli \\(= ${version}\\)(,|$)")
  message(FATAL_ERROR "the test kit does not depend on zrhdscli (= ${version}): ${kit_depends}")
endif()

# Both unpacked into one root: the test kit's test host and its neighbours.
foreach(deb ${plugin_deb} ${kit_deb})
  execute_process(COMMAND dpkg-deb -x ${deb} ${PREFIX}/root RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x ${deb} failed (${rc})")
  endif()
endforeach()
file(GLOB_RECURSE host LIST_DIRECTORIES false ${PREFIX}/root/zrtesthost)
list(FILTER host INCLUDE REGEX "/bin/zrtesthost$")
if(NOT host)
  message(FATAL_ERROR "the test kit has no bin/zrtesthost")
endif()
get_filename_component(bin ${host} DIRECTORY)
get_filename_component(top ${bin} DIRECTORY)
get_filename_component(name ${SCENARIO} NAME)
execute_process(COMMAND ${host} run ${top}/share/zrhdscli/scenarios/${name} --work ${PREFIX}/work
                WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the unpacked test host failed (${rc}):\n${out}\n${err}")
endif()
string(REGEX MATCH "plug-in: [^\n]*" loaded "${out}")
string(REPLACE "plug-in: " "" loaded "${loaded}")
get_filename_component(loaded "${loaded}" REALPATH BASE_DIR ${PREFIX})
get_filename_component(unpacked ${top}/lib/libzrhdscli.so REALPATH)
if(NOT loaded STREQUAL unpacked)
  message(FATAL_ERROR "the unpacked test host loaded ${loaded}, not ${unpacked}")
endif()
file(READ_SYMLINK ${PREFIX}/work/cci/bin/raidcom tool)
if(NOT tool STREQUAL "${bin}/ccisim")
  message(FATAL_ERROR "the unpacked test host drove another simulator: ${tool}")
endif()
file(REMOVE_RECURSE ${PREFIX})
