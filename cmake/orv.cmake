# Helpers shared by the library, tests, benchmarks and fuzz targets.
find_package(Threads REQUIRED)

# Collect the .cc files directly inside each directory (not recursively:
# every directory of the layout is named on its own).
function(orv_glob_sources out)
    set(files)
    foreach(dir ${ARGN})
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
        list(APPEND files ${found})
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# The library is written as the kernel needs it: no exceptions, no RTTI.
function(orv_library_options target)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()
