# cmake -DBUILD=<build tree> -DPREFIX=<empty directory> -DSCENARIO=<scenario.json> -P CheckInstalled.cmake
# Installs the build into PREFIX (stripped, as the package ships it) and runs
# the installed test host beside the build tree: it must load the installed
# plug-in and drive the installed simulator, never the build's, and no
# installed binary may name the build tree.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --strip
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${PREFIX} failed (${rc}): ${err}")
endif()
foreach(file bin/zrtesthost bin/ccisim lib/libzrhdscli.so lib/libzrhost.so)
  file(STRINGS ${PREFIX}/${file} hits REGEX "${BUILD}/")
  if(hits)
    list(GET hits 0 hit)
    message(FATAL_ERROR "installed ${file} names the build tree: ${hit}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/zrtesthost run ${SCENARIO} --work ${PREFIX}/work
                WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed test host failed (${rc}):\n${out}\n${err}")
endif()
string(REGEX MATCH "plug-in: [^\n]*" loaded "${out}")
string(REPLACE "plug-in: " "" loaded "${loaded}")
get_filename_component(loaded "${loaded}" REALPATH BASE_DIR ${PREFIX})
get_filename_component(installed ${PREFIX}/lib/libzrhdscli.so REALPATH)
if(NOT loaded STREQUAL installed)
  message(FATAL_ERROR "the installed test host loaded ${loaded}, not ${installed}")
endif()
file(READ_SYMLINK ${PREFIX}/work/cci/bin/raidcom tool)
if(NOT tool STREQUAL "${PREFIX}/bin/ccisim")
  message(FATAL_ERROR "the installed test host drove another simulator: ${tool}")
endif()
file(REMOVE_RECURSE ${PREFIX})
