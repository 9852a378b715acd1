# SPDX-License-Identifier: MIT
# package_debian_ldconfig.cmake - run by CPack (CPACK_POST_BUILD_SCRIPTS) on the Debian packages it
# made. For a package with a shared library, CPack writes a postinst and a postrm that run ldconfig;
# Debian's policy asks for the ldconfig trigger instead (lintian: lacks-ldconfig-trigger,
# maintscript-calls-ldconfig). Such a package is taken apart with dpkg-deb, its two scripts replaced
# by a triggers file, and put together again, root-owned as before. It also gets its symbols file
# (cmake/libkestrune1.symbols: every function with the release that added it), checked against the
# library it holds with dpkg-gensymbols -c4: a function added, removed or moved to another version
# node without the file saying so fails the build.
find_program(dpkg_deb dpkg-deb REQUIRED)
find_program(dpkg_gensymbols dpkg-gensymbols REQUIRED)
set(ldconfig_only "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n$")

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package_file}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${dpkg_deb} --raw-extract ${package_file} ${tree}
    COMMAND_ERROR_IS_FATAL ANY)
  set(control ${tree}/DEBIAN)
  if(EXISTS ${control}/postinst)
    foreach(script postinst postrm)
      file(READ ${control}/${script} content)
      if(NOT content MATCHES "${ldconfig_only}")
        message(FATAL_ERROR "${package_file}: the ${script} does more than run ldconfig:\n${content}")
      endif()
    endforeach()
    file(REMOVE ${control}/postinst ${control}/postrm)
    file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
    file(CHMOD ${control}/triggers PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set(symbols ${CPACK_KESTRUNE_SOURCE_DIR}/cmake/libkestrune1.symbols)
    file(GLOB_RECURSE library ${tree}/usr/lib/libkestrune.so.*.*.*)
    execute_process(COMMAND ${dpkg_gensymbols} -plibkestrune1 -v${CPACK_PACKAGE_VERSION}
      -e${library} -I${symbols} -O${tree}.symbols -c4
      RESULT_VARIABLE status OUTPUT_VARIABLE difference ERROR_VARIABLE difference)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${package_file}: the library's symbols differ from ${symbols}:\n"
        "${difference}")
    endif()
    file(REMOVE ${tree}.symbols)
    file(COPY_FILE ${symbols} ${control}/symbols)
    file(CHMOD ${control}/symbols PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND ${dpkg_deb} --root-owner-group --build ${tree} ${package_file}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
