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

# The stand-ins that throw and catch nothing compile without exceptions, as
# the library they serve: no landing pads to compile (docs/ARCHITECTURE.md,
# "Build cost").
function(orv_standin_options target)
    target_compile_options(${target} PRIVATE -fno-exceptions)
endfunction()

# Unity batches (docs/ARCHITECTURE.md, "Build cost"): a target's sources
# under `root` (a regular expression of full paths; never the build
# directory's generated ones) compile `batch` to a
# unit, in source order, as explicit groups (CMake's own batches ignore
# SKIP_UNITY_BUILD_INCLUDE). With PER_DIRECTORY a batch never mixes two
# directories, so a source's file-scope names need only differ from those
# of its own directory's sources. A source marked SKIP_UNITY_BUILD_INCLUDE,
# with compile options of its own or already in a group keeps its unit.
# With GENERATED the sources cut are the build directory's (the generated
# codecs), their batches named after the directory under it.
function(orv_unity_cut target batch root)
    cmake_parse_arguments(arg "PER_DIRECTORY;GENERATED" "" "" ${ARGN})
    set(top ${CMAKE_SOURCE_DIR})
    if(arg_GENERATED)
        set(top ${CMAKE_BINARY_DIR})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    get_target_property(srcs ${target} SOURCES)
    get_target_property(src_dir ${target} SOURCE_DIR)
    foreach(src IN LISTS srcs)
        get_filename_component(path ${src} ABSOLUTE BASE_DIR ${src_dir})
        if(NOT path MATCHES "${root}")
            continue()
        endif()
        if(NOT arg_GENERATED AND path MATCHES "^${CMAKE_BINARY_DIR}/")
            continue()
        endif()
        # Source properties belong to the directory that made the target
        # (by full path: a relative one would name a file of this directory).
        get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUDE)
        get_source_file_property(own ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
        get_source_file_property(group ${path} TARGET_DIRECTORY ${target} UNITY_GROUP)
        if(skip OR own OR group)
            continue()
        endif()
        set(key ${target})
        if(arg_PER_DIRECTORY)
            # Named after the directory, so a clash's unit shows where.
            get_filename_component(dir ${path} DIRECTORY)
            file(RELATIVE_PATH rel ${top} ${dir})
            string(MAKE_C_IDENTIFIER "${rel}" rel)
            set(key ${target}_${rel})
        endif()
        if(NOT DEFINED count_${key})
            set(count_${key} 0)
        endif()
        math(EXPR b "${count_${key}} / ${batch}")
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${key}_${b})
        math(EXPR count_${key} "${count_${key}} + 1")
    endforeach()
endfunction()

# The library's targets compile their own sources, and apart from them
# their generated codecs, in unity batches of this many per directory; 1
# compiles every source alone. Register a target with orv_lib_unity; the
# batches are cut at the end of the top-level CMakeLists.txt, once every
# source is in.
set(ORV_LIB_UNITY_BATCH 8 CACHE STRING "Library sources per unity batch (1: none)")
function(orv_lib_unity target)
    if(ORV_LIB_UNITY_BATCH GREATER 1)
        set_property(GLOBAL APPEND PROPERTY ORV_LIB_UNITY_TARGETS ${target})
    endif()
endfunction()
function(orv_lib_unity_batches)
    get_property(targets GLOBAL PROPERTY ORV_LIB_UNITY_TARGETS)
    foreach(t IN LISTS targets)
        orv_unity_cut(${t} ${ORV_LIB_UNITY_BATCH} "^${CMAKE_SOURCE_DIR}/[^/]+/.*\\.cc$" PER_DIRECTORY)
        orv_unity_cut(${t} ${ORV_LIB_UNITY_BATCH} "^${CMAKE_BINARY_DIR}/gen[^/]*/.*\\.cc$" PER_DIRECTORY GENERATED)
    endforeach()
endfunction()
