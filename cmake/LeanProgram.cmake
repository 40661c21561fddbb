# Start-up cost of the programs run once per command (batchping-cli): a
# short run's time and memory are mostly loading and relocating libraries and
# the C++ runtime's start-up, so such a program
#  - links the C++ runtime and libgcc into itself (-static-libstdc++,
#    -static-libgcc): no libstdc++.so to map, relocate and start;
#  - drops unused code and data (sections per function and object, then
#    --gc-sections) and libraries it does not call (--as-needed);
#  - and, like all our code, computes sqrt, round and ceil in line
#    (-fno-math-errno -fno-trapping-math: nothing of ours reads errno after
#    a math function or traps floating-point exceptions), so libm is not
#    loaded at all.
# Linux only: the Windows build links everything statically already. Left
# out of sanitizer builds, whose runtime must stand in for the C++
# runtime's allocation functions.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-fno-math-errno -fno-trapping-math)
  if(NOT WIN32 AND NOT BATCHPING_SANITIZE)
    add_compile_options(-ffunction-sections -fdata-sections)
  endif()
endif()

# Links target as a lean program (see above).
function(bp_lean_program target)
  if(WIN32 OR BATCHPING_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      LINKER:--gc-sections LINKER:-O1 LINKER:--as-needed)
endfunction()

# Compiles the given sources of target, code that runs once at start-up
# (the option parser), for size (-Os) in optimised builds: fewer pages of
# code to map for a short run, nothing slower that runs per request. Linux
# only, like the rest of this file.
function(bp_start_up_sources target)
  if(WIN32 OR BATCHPING_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-Os>")
endfunction()
