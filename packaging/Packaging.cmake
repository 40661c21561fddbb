# packaging/: the files the Debian package holds beside the programs and
# their desktop entry and icons (man pages, bash completion, copyright,
# changelog), the package itself (`cpack -G DEB` in the build tree) and its
# test. Included by the top CMake file after every program is defined.

set(BATCHPING_PACKAGE_CONTACT "Batch Ping developers <dev@batchping.example>")
option(BATCHPING_PACKAGE_TEST
       "Register the Debian package test (registered anyway in Release builds)" OFF)

set(bp_packaging ${CMAKE_CURRENT_LIST_DIR})
set(bp_share ${CMAKE_BINARY_DIR}/share)

# Man pages: scdoc sources turned into roff at build time, marked as UTF-8
# with an ASCII fallback for each other character (man-encoding.pl), gzipped
# without name and time stamp (-n) as Debian wants.
find_program(SCDOC scdoc)
find_program(PERL perl REQUIRED)
find_program(GZIP gzip REQUIRED)
if(SCDOC)
  set(bp_man_pages)
  set(bp_pages batchping batchping-cli)
  if(BATCHPING_PROBER)
    list(APPEND bp_pages batchping-prober)
  endif()
  foreach(page ${bp_pages})
    set(source ${bp_packaging}/${page}.1.scd)
    set(roff ${bp_share}/man/man1/${page}.1)
    add_custom_command(OUTPUT ${roff}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${bp_share}/man/man1
      COMMAND sh -c "\"$0\" <\"$1\" | \"$2\" \"$3\" >\"$4\""
              ${SCDOC} ${source} ${PERL} ${bp_packaging}/man-encoding.pl ${roff}
      COMMAND ${GZIP} -9nf ${roff}
      DEPENDS ${source} ${bp_packaging}/man-encoding.pl VERBATIM)
    list(APPEND bp_man_pages ${roff}.gz)
  endforeach()
  add_custom_target(batchping-man ALL DEPENDS ${bp_man_pages})
  install(FILES ${bp_man_pages} DESTINATION share/man/man1)
else()
  message(STATUS "scdoc not found: no man pages (scripts/install-deps.sh installs it)")
endif()

add_custom_command(OUTPUT ${bp_share}/doc/batchping/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bp_share}/doc/batchping
  COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$2\"" ${GZIP} ${bp_packaging}/changelog
          ${bp_share}/doc/batchping/changelog.gz
  DEPENDS ${bp_packaging}/changelog VERBATIM)
add_custom_target(batchping-changelog ALL DEPENDS ${bp_share}/doc/batchping/changelog.gz)

install(FILES ${bp_packaging}/batchping-cli.bash
        DESTINATION share/bash-completion/completions RENAME batchping-cli)
install(FILES ${bp_packaging}/copyright ${bp_share}/doc/batchping/changelog.gz
        DESTINATION share/doc/batchping)

# The prober's service, installed disabled, and its configuration, a
# conffile (the package keeps a user's changes).
if(BATCHPING_PROBER)
  install(FILES ${bp_packaging}/batchping-prober.service DESTINATION /lib/systemd/system)
  install(FILES ${bp_packaging}/prober.yml DESTINATION /etc/batchping)
  install(FILES ${bp_packaging}/lintian-overrides DESTINATION share/lintian/overrides
          RENAME batchping)
endif()

# The package: batchping_<version>_<arch>.deb, a native package (the
# packaging lives with the sources), its dependencies read from the binaries
# by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME batchping)
set(CPACK_PACKAGE_VENDOR "Batch Ping developers")
set(CPACK_PACKAGE_CONTACT ${BATCHPING_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pings lists of addresses, in a window, from scripts or for Prometheus")
set(CPACK_PACKAGE_DESCRIPTION
    "Batch Ping pings lists of addresses and shows, for each, whether an echo
reply came back and how long it took.

batchping is the window (its texts in Simplified Chinese): type IPv4
addresses, or runs of consecutive addresses, into a list and ping them one
after another. batchping-cli is the command-line tool for admins and
scripts: it takes IPv4 and IPv6 addresses, CIDR blocks, ranges, host names
and files of them, sweeps them with many pings in flight or pings them one
at a time, and prints a result per probe as text, JSON Lines or CSV, with
statistics per address for repeated probes. An item that cannot be used is
named and the others are pinged; the options scripts know from fping and
its exit statuses work alike.
batchping-prober pings many hosts continuously and serves the results as
Prometheus metrics (with smokeping_prober's names and labels), with a
service that is installed disabled.")
set(CPACK_STRIP_FILES ON)
# After cpack's strip, the compiler's .comment and .note sections go too,
# as Debian's dh_strip removes them.
find_program(OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
set(BP_OBJCOPY ${OBJCOPY})
configure_file(${bp_packaging}/StripComments.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/StripComments.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/StripComments.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(BATCHPING_WEBSITE_ADDRESS)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BATCHPING_WEBSITE_ADDRESS})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every label of the window is Chinese: without a CJK font they are empty
# boxes. WenQuanYi Micro Hei is the window's first choice and small (5 MB);
# a system that has Noto Sans CJK, its second choice, needs no other. Added
# to what dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
# setcap for the postinst to grant the raw-socket right; Qt's Chinese texts
# for the window's standard buttons and dialogs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${bp_packaging}/postinst)
if(BATCHPING_PROBER)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${bp_packaging}/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# `make package_source`: the sources without the repository and build trees.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)

if(BATCHPING_TESTS AND BATCHPING_WINDOW
   AND (CMAKE_BUILD_TYPE STREQUAL "Release" OR BATCHPING_PACKAGE_TEST))
  add_subdirectory(tests/package)
endif()
