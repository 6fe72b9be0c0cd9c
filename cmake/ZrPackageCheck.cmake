# Run by cpack once the packages are built (CPACK_POST_BUILD_SCRIPTS), for
# every .deb it built (each with its -dbgsym .ddeb):
#
# 1. Installed-Size. cpack sums the staged files before it moves their debug
#    symbols into the -dbgsym package, about four times what is installed.
#    The field is set to what dpkg-gencontrol counts for the shipped files
#    (each file and link rounded up to a KiB, any other object one KiB) and
#    the package is written again with the same compression. No shipped
#    binary may name the build or source tree.
# 2. The footprint. README.md holds one footprint table per package; each
#    must be the package built now. The tables as built go to
#    <packages>/footprint.md, and a README that does not hold each word for
#    word fails the step, naming the table it lacks.
#
# A failed step leaves no package behind: the packages of this run are
# removed where cpack built them (so cpack cannot copy them out and fails),
# and so is every package in the output directory.
#
# Reads CPACK_PACKAGE_FILES (set by cpack), CPACK_OUTPUT_FILE_PREFIX,
# CPACK_PACKAGING_INSTALL_PREFIX, CPACK_ZR_README (empty: no comparison),
# CPACK_ZR_BUILD_DIR and CPACK_ZR_SOURCE_DIR.

set(debs "")
set(ddebs "")
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "\\.ddeb$")
    list(APPEND ddebs "${file}")
  elseif(file MATCHES "\\.deb$")
    list(APPEND debs "${file}")
  endif()
endforeach()
set(out_dir "${CPACK_OUTPUT_FILE_PREFIX}")

function(zr_fail text)
  file(REMOVE ${CPACK_PACKAGE_FILES})
  file(GLOB left "${out_dir}/*.deb" "${out_dir}/*.ddeb")
  if(left)
    file(REMOVE ${left})
  endif()
  message(FATAL_ERROR "footprint: ${text}\nNo package is left in ${out_dir}.")
endfunction()

if(NOT debs)
  zr_fail("no .deb among the packages built: ${CPACK_PACKAGE_FILES}")
endif()

function(zr_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    zr_fail("'${ARGN}' failed (${rc}): ${err}")
  endif()
endfunction()

# Sizes in MB (10^6 bytes) to one decimal.
function(zr_mb bytes out)
  math(EXPR tenths "(${bytes} + 50000) / 100000")
  math(EXPR whole "${tenths} / 10")
  math(EXPR frac "${tenths} % 10")
  set(${out} "${whole}.${frac} MB" PARENT_SCOPE)
endfunction()

# 1. Installed-Size of the unpacked package in tree, counted as
#    dpkg-gencontrol counts it; the package is written again with it.
function(zr_fix_installed_size deb tree out_kib)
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
  set(${out_kib} ${kib} PARENT_SCOPE)
endfunction()

# No shipped file names where it was built: an installed program must never
# reach into a build or source tree that happens to be on the machine.
function(zr_check_no_build_paths prefix)
  file(GLOB_RECURSE shipped "${prefix}/bin/*" "${prefix}/lib/*")
  foreach(file IN LISTS shipped)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    foreach(dir IN ITEMS "${CPACK_ZR_BUILD_DIR}" "${CPACK_ZR_SOURCE_DIR}")
      if(dir)
        file(STRINGS "${file}" hits REGEX "${dir}/")
        if(hits)
          list(GET hits 0 hit)
          zr_fail("${file} names ${dir}: ${hit}")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# 2. One package's footprint table: the .deb, its installed files, each
#    shipped binary (lib/*.so, bin/*) and its debug symbols' .ddeb.
function(zr_table deb kib prefix out)
  get_filename_component(deb_name "${deb}" NAME)
  file(SIZE "${deb}" bytes)
  zr_mb(${bytes} mb)
  set(table "| file | size |\n|---|---|\n| `${deb_name}` | ${mb} |\n")
  math(EXPR installed_bytes "${kib} * 1024")
  zr_mb(${installed_bytes} mb)
  string(APPEND table "| installed files (Installed-Size) | ${mb} |\n")
  file(GLOB binaries RELATIVE "${prefix}" "${prefix}/lib/*.so" "${prefix}/bin/*")
  list(SORT binaries)
  foreach(file IN LISTS binaries)
    if(NOT IS_SYMLINK "${prefix}/${file}")
      file(SIZE "${prefix}/${file}" bytes)
      zr_mb(${bytes} mb)
      string(APPEND table "| `${file}` | ${mb} |\n")
    endif()
  endforeach()
  # The debug symbols: <package>-dbgsym_<version>_<arch>.ddeb.
  string(REGEX REPLACE "^([^_]+)_(.*)\\.deb$" "\\1-dbgsym_\\2.ddeb" ddeb_name "${deb_name}")
  foreach(ddeb IN LISTS ddebs)
    get_filename_component(name "${ddeb}" NAME)
    if(name STREQUAL ddeb_name)
      file(SIZE "${ddeb}" bytes)
      zr_mb(${bytes} mb)
      string(APPEND table "| `${name}` (debug symbols) | ${mb} |\n")
    endif()
  endforeach()
  set(${out} "${table}" PARENT_SCOPE)
endfunction()

set(tables "")
set(summary "")
# The plug-in's package first (zrhdscli_ after zrhdscli-testkit_ in order).
list(SORT debs ORDER DESCENDING)
foreach(deb IN LISTS debs)
  get_filename_component(stage_dir "${deb}" DIRECTORY)
  get_filename_component(deb_name "${deb}" NAME)
  set(tree "${stage_dir}/footprint-tree")
  file(REMOVE_RECURSE "${tree}")
  zr_fix_installed_size("${deb}" "${tree}" kib)
  set(prefix "${tree}${CPACK_PACKAGING_INSTALL_PREFIX}")
  zr_check_no_build_paths("${prefix}")
  zr_table("${deb}" ${kib} "${prefix}" table)
  file(REMOVE_RECURSE "${tree}")
  list(APPEND tables "${table}")
  string(APPEND summary " ${deb_name} Installed-Size ${kib} KiB;")
endforeach()

list(JOIN tables "\n" all)
file(WRITE "${out_dir}/footprint.md" "${all}")
if(CPACK_ZR_README)
  file(READ "${CPACK_ZR_README}" readme)
  foreach(table IN LISTS tables)
    string(FIND "${readme}" "${table}" at)
    if(at EQUAL -1)
      zr_fail("a table in ${CPACK_ZR_README} is not the package built now: put the one of \
${out_dir}/footprint.md in its place:\n${table}")
    endif()
  endforeach()
endif()
message(STATUS "footprint:${summary} ${out_dir}/footprint.md")
