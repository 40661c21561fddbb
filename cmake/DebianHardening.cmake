# Release builds on Debian take the distribution's hardening flags from
# dpkg-buildflags, as a Debian package build would: _FORTIFY_SOURCE, the
# stack protector, format checks, and a read-only GOT bound at start-up
# (relro, now). Optimisation and debug information stay the build type's, so
# -O and -g are left out of what dpkg-buildflags gives.
option(BATCHPING_HARDENING "Add dpkg-buildflags' hardening flags to Release builds" ON)

if(BATCHPING_HARDENING AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT WIN32
   AND NOT BATCHPING_SANITIZE)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(DPKG_BUILDFLAGS)
    # hardening=+all adds bind-now (-z now) to what Debian 12 enables by default.
    set(bp_flags)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(value UNIX_COMMAND "${value}")
      list(FILTER value EXCLUDE REGEX "^-(O.*|g.*)$")
      set(bp_${kind} ${value})
    endforeach()
    add_compile_options(${bp_CPPFLAGS} ${bp_CXXFLAGS})
    add_link_options(${bp_LDFLAGS})
    message(STATUS "Hardening (dpkg-buildflags): ${bp_CPPFLAGS} ${bp_CXXFLAGS} ${bp_LDFLAGS}")
  else()
    message(STATUS "dpkg-buildflags not found: Release built without Debian's hardening flags")
  endif()
endif()
