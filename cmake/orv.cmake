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

# The sanitizer build's library units that the tests hardly run compile at
# ORV_LIB_COLD_OPTIONS (docs/ARCHITECTURE.md, "Build cost": the library's
# cold units at -Og). An entry of ORV_LIB_COLD_UNITS is a target (all its
# units) or target:directory, the directory relative to the source tree or,
# for generated codecs, to the build tree (gen/...); a batched directory's
# options go on its unity units, so the batches stay as they are. Call it
# after orv_lib_unity_batches.
function(orv_lib_cold_units)
    if(NOT ORV_SANITIZE OR NOT ORV_LIB_COLD_OPTIONS)
        return()
    endif()
    # The entries by target, so that each target's sources are walked once.
    set(targets)
    foreach(entry IN LISTS ORV_LIB_COLD_UNITS)
        string(FIND "${entry}" ":" colon)
        if(colon LESS 0)
            if(TARGET ${entry})
                target_compile_options(${entry} PRIVATE ${ORV_LIB_COLD_OPTIONS})
            endif()
            continue()
        endif()
        string(SUBSTRING "${entry}" 0 ${colon} target)
        math(EXPR from "${colon} + 1")
        string(SUBSTRING "${entry}" ${from} -1 want)
        # A target this configuration does not build is left out.
        if(TARGET ${target})
            list(APPEND targets ${target})
            list(APPEND wants_${target} ${want})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES targets)
    foreach(target IN LISTS targets)
        get_target_property(srcs ${target} SOURCES)
        get_target_property(src_dir ${target} SOURCE_DIR)
        get_target_property(bin_dir ${target} BINARY_DIR)
        get_target_property(unity ${target} UNITY_BUILD)
        set(done)
        set(found)
        foreach(src IN LISTS srcs)
            get_filename_component(path ${src} ABSOLUTE BASE_DIR ${src_dir})
            get_filename_component(dir ${path} DIRECTORY)
            if(path MATCHES "^${CMAKE_BINARY_DIR}/")
                file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${dir})
            else()
                file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
            endif()
            if(NOT rel IN_LIST wants_${target})
                continue()
            endif()
            list(APPEND found ${rel})
            get_source_file_property(group ${path} TARGET_DIRECTORY ${target} UNITY_GROUP)
            if(group AND unity)
                if(NOT group IN_LIST done)
                    list(APPEND done ${group})
                    set_source_files_properties(${bin_dir}/CMakeFiles/${target}.dir/Unity/unity_${group}_cxx.cxx
                        TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${ORV_LIB_COLD_OPTIONS}")
                endif()
            else()
                set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${ORV_LIB_COLD_OPTIONS})
            endif()
        endforeach()
        # A directory without a source of its target is a mistake.
        foreach(want IN LISTS wants_${target})
            if(NOT want IN_LIST found)
                message(FATAL_ERROR "ORV_LIB_COLD_UNITS: ${target} has no source in ${want}")
            endif()
        endforeach()
    endforeach()
endfunction()

# A sanitizer runtime's defaults for every executable of the build
# (sim/sanitizer/<name>.cc): an object, since the runtime's own weak
# definition would keep an archive's member out, and uninstrumented, since
# the runtime reads it before it starts. Call it before the executables.
macro(orv_sanitizer_defaults name)
    add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/sim/sanitizer/${name}.cc)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
    link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${name}>")
endmacro()
