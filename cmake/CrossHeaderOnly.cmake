# Header-only libraries of the build host for a cross build: Debian's CLI11
# and nlohmann-json. Their headers serve any target, but their CMake packages
# name /usr/include, which a cross compiler must never search (glibc's
# headers would stand in for the target's). So each package's files are
# copied into the build tree beside an include directory that links only that
# library's headers; the copies find their headers relative to themselves.
set(BATCHPING_HOST_PREFIX /usr CACHE PATH "Where the host's header-only libraries live")

set(bp_cross_headers ${CMAKE_BINARY_DIR}/cross-headers)
foreach(package_and_headers "CLI11;CLI" "nlohmann_json;nlohmann")
  list(GET package_and_headers 0 package)
  list(GET package_and_headers 1 headers)
  set(config_dir ${BATCHPING_HOST_PREFIX}/share/cmake/${package})
  set(header_dir ${BATCHPING_HOST_PREFIX}/include/${headers})
  if(NOT EXISTS ${config_dir} OR NOT EXISTS ${header_dir})
    continue()  # find_package reports it, where it is needed
  endif()
  file(MAKE_DIRECTORY ${bp_cross_headers}/include)
  file(CREATE_LINK ${header_dir} ${bp_cross_headers}/include/${headers} SYMBOLIC)
  file(COPY ${config_dir} DESTINATION ${bp_cross_headers}/share/cmake)
  set(${package}_DIR ${bp_cross_headers}/share/cmake/${package}
      CACHE PATH "The cross build's copy of the host's ${package} package" FORCE)
endforeach()
