# Run by cpack once the packages are built (CPACK_POST_BUILD_SCRIPTS).
#
# 1. Installed-Size. cpack sums the staged files before it moves their debug
#    symbols into the -dbgsym package, about four times what is installed.
#    The field is set to what dpkg-gencontrol counts for the shipped files
#    (each file and link rounded up to a KiB, any other object one KiB) and
#    the package is written again with the same compression. No shipped
#    binary may name the build or source tree.
# 2. The footprint. README.md's footprint table must be the package built
#    now: the table as built goes to <packages>/footprint.md, and a README
#    that does not hold it word for word fails the step, naming both.
#
# Reads CPACK_PACKAGE_FILES (set by cpack), CPACK_OUTPUT_FILE_PREFIX, CPACK_ZR_README, CPACK_ZR_BUILD_DIR
# and CPACK_ZR_SOURCE_DIR.

set(deb "")
set(ddeb "")
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "\\.ddeb$")
    set(ddeb "${file}")
  elseif(file MATCHES "\\.deb$")
    set(deb "${file}")
  endif()
endforeach()
if(NOT deb)
  message(FATAL_ERROR "footprint: no .deb among the packages built: ${CPACK_PACKAGE_FILES}")
endif()
get_filename_component(stage_dir "${deb}" DIRECTORY)
set(out_dir "${CPACK_OUTPUT_FILE_PREFIX}")
set(tree "${stage_dir}/footprint-tree")
file(REMOVE_RECURSE "${tree}")

function(zr_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "footprint: '${ARGN}' failed (${rc}): ${err}")
  endif()
endfunction()

# 1. Installed-Size, counted as dpkg-gencontrol counts it.
zr_run(dpkg-deb -R "${deb}" "${tree}")
file(GLOB_RECURSE objects LIST_DIRECTORIES true "${tree}/*")
set(kib 0)
foreach(object IN LISTS objects)
  if(object MATCHES "/DEBIAN(/|$)")
    continue()
  endif()
  if(IS_SYMLINK "${object}" OR IS_DIRECTORY "${object}")
    math(EXPR kib "${kib} + 1")
  else()
    file(SIZE "${object}" bytes)
    math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
  endif()
endforeach()
file(READ "${tree}/DEBIAN/control" control)
string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${kib}" control "${control}")
file(WRITE "${tree}/DEBIAN/control" "${control}")
zr_run(dpkg-deb --root-owner-group -Zgzip -b "${tree}" "${deb}")

# No shipped file names where it was built: an installed program must never
# reach into a build or source tree that happens to be on the machine.
file(GLOB_RECURSE shipped "${tree}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*"
     "${tree}${CPACK_PACKAGING_INSTALL_PREFIX}/lib/*")
foreach(file IN LISTS shipped)
  foreach(dir IN ITEMS "${CPACK_ZR_BUILD_DIR}" "${CPACK_ZR_SOURCE_DIR}")
    if(dir)
      file(STRINGS "${file}" hits REGEX "${dir}/")
      if(hits)
        list(GET hits 0 hit)
        message(FATAL_ERROR "footprint: ${file} names ${dir}: ${hit}")
      endif()
    endif()
  endforeach()
endforeach()

# 2. The footprint table, in MB (10^6 bytes) to one decimal.
function(zr_mb bytes out)
  math(EXPR tenths "(${bytes} + 50000) / 100000")
  math(EXPR whole "${tenths} / 10")
  math(EXPR frac "${tenths} % 10")
  set(${out} "${whole}.${frac} MB" PARENT_SCOPE)
endfunction()
function(zr_row label path)
  file(SIZE "${path}" bytes)
  zr_mb(${bytes} mb)
  set(table "${table}| ${label} | ${mb} |\n" PARENT_SCOPE)
endfunction()

set(prefix "${tree}${CPACK_PACKAGING_INSTALL_PREFIX}")
get_filename_component(deb_name "${deb}" NAME)
set(table "| file | size |\n|---|---|\n")
zr_row("`${deb_name}`" "${deb}")
math(EXPR installed_bytes "${kib} * 1024")
zr_mb(${installed_bytes} installed_mb)
set(table "${table}| installed files (Installed-Size) | ${installed_mb} |\n")
foreach(file lib/libzrhdscli.so lib/libzrhost.so bin/ccisim bin/zrtesthost)
  zr_row("`${file}`" "${prefix}/${file}")
endforeach()
if(ddeb)
  get_filename_component(ddeb_name "${ddeb}" NAME)
  zr_row("`${ddeb_name}` (debug symbols)" "${ddeb}")
endif()
file(WRITE "${out_dir}/footprint.md" "${table}")
file(REMOVE_RECURSE "${tree}")

if(CPACK_ZR_README)
  file(READ "${CPACK_ZR_README}" readme)
  string(FIND "${readme}" "${table}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "footprint: the table in ${CPACK_ZR_README} is not the package built "
                        "now; put ${out_dir}/footprint.md in its place:\n${table}")
  endif()
endif()
message(STATUS "footprint: ${deb_name} Installed-Size ${kib} KiB; ${out_dir}/footprint.md")
