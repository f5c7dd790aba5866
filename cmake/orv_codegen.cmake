# Wire codecs generated at build time from description files (*.wire) by
# tools/orv_codegen.py (Python 3, standard library only). Outputs go to
# ${CMAKE_BINARY_DIR}/gen, which is on the include path; they are never
# committed.
# The interpreter: python3 on PATH (or -DPython3_EXECUTABLE=...). The build
# runs the generators some two hundred times; a version manager's shim in
# front of the interpreter (a shell script) costs a third of a second a
# run, so the interpreter it resolves to runs them. It is found here rather
# than by find_package(Python3): that module runs the interpreter six times
# through the shim, with its site (distutils and sysconfig queries), some
# 1.5 s of a fresh configure's 3-5, for paths and versions nothing here uses.
if(NOT Python3_EXECUTABLE)
    find_program(Python3_EXECUTABLE NAMES python3 python DOC "The Python 3 interpreter of the generators and tests")
endif()
if(NOT Python3_EXECUTABLE)
    message(FATAL_ERROR "python3 not found (the code generators need Python 3; set Python3_EXECUTABLE)")
endif()
execute_process(COMMAND ${Python3_EXECUTABLE} -S -c "import sys; print(sys.executable if sys.version_info[0] == 3 else '')"
                OUTPUT_VARIABLE orv_python_real OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE orv_python_rc)
if(NOT orv_python_rc EQUAL 0 OR NOT orv_python_real)
    message(FATAL_ERROR "${Python3_EXECUTABLE} is not a Python 3 interpreter")
endif()
if(IS_ABSOLUTE "${orv_python_real}" AND EXISTS "${orv_python_real}")
    set(Python3_EXECUTABLE ${orv_python_real})
endif()
add_executable(Python3::Interpreter IMPORTED)
set_property(TARGET Python3::Interpreter PROPERTY IMPORTED_LOCATION ${Python3_EXECUTABLE})
# The tests and the programs they start run `python3` by name (a shell's
# command, posix_spawnp): the entries put this directory first on PATH,
# its one `python3` the interpreter above, so that none of those runs goes
# through the shim (140 ms and 8,500 page faults a start here).
set(ORV_TEST_PYTHON_DIR ${CMAKE_BINARY_DIR}/tools/python)
file(MAKE_DIRECTORY ${ORV_TEST_PYTHON_DIR})
file(CREATE_LINK ${Python3_EXECUTABLE} ${ORV_TEST_PYTHON_DIR}/python3 SYMBOLIC)
set(ORV_CODEGEN ${CMAKE_SOURCE_DIR}/tools/orv_codegen.py)
# The build's runs of the generator (128 in the sanitizer build) and the
# tests that run it as a process (some forty runs) take it compiled: a
# script run by name is compiled again at every start (80 ms of its 200),
# and the byte-code cache beside it may be switched off. They run it with
# -S as well: it takes the standard library only, and a site's start-up
# (its .pth files) cost as much as the rest of a run here (a run that
# reads one small description: 190 ms as a script, 60 ms so).
set(ORV_CODEGEN_COMPILED ${CMAKE_BINARY_DIR}/tools/orv_codegen.pyc)
add_custom_command(OUTPUT ${ORV_CODEGEN_COMPILED}
    COMMAND Python3::Interpreter -c "import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)"
            ${ORV_CODEGEN} ${ORV_CODEGEN_COMPILED}
    DEPENDS ${ORV_CODEGEN}
    COMMENT "Compiling the codec generator for the tests" VERBATIM)
add_custom_target(orv_codegen_compiled DEPENDS ${ORV_CODEGEN_COMPILED})

# Build tags (TAGS kernel ...) select a build's procedures and pools; the
# outputs of a tagged build go to their own directory, gen-<tags>, which is
# put on the target's include path before gen.
function(orv_codegen_dir tags target out)
    if(tags)
        list(JOIN tags "-" joined)
        set(dir ${CMAKE_BINARY_DIR}/gen-${joined})
        target_include_directories(${target} BEFORE PRIVATE ${dir})
    else()
        set(dir ${CMAKE_BINARY_DIR}/gen)
    endif()
    set(${out} ${dir} PARENT_SCOPE)
endfunction()

# orv_codec(<dir>/<name>.wire [TARGET <target>] [TAGS <tag>...] [SPLIT | MEM_UNIT <unit>])
# Generates <dir>/<name>_wire.h and <dir>/<name>_wire.cc and compiles the
# source once, into <target> (default orv_shared, the library); with SPLIT
# the source is two units, the codecs in <dir>/<name>_marshall.cc and the
# memory families in <dir>/<name>_mem.cc; with MEM_UNIT the memory families
# go to <dir>/<unit>.cc and the codecs stay in <dir>/<name>_wire.cc. Call it in
# the directory that defines <target>. Descriptions imported by <name>.wire
# are tracked through a depfile. The generator rewrites an output only when
# its text changes, so a generator edit recompiles only what it changed.
# UNIT <unit> [UNIT_TARGET <target>]: the types that say unit=<unit> go to
# <dir>/<unit>.cc, compiled into <target> (default: the description's).
# MEM_TARGET <target>: the MEM_UNIT is compiled into <target> instead;
# MEM_ONLY: only the MEM_UNIT is compiled (a tagged build's own memory
# families over the codecs of the untagged one).
function(orv_codec desc)
    cmake_parse_arguments(ARG "SPLIT;MEM_ONLY" "TARGET;MEM_UNIT;UNIT;UNIT_TARGET;MEM_TARGET" "TAGS" ${ARGN})
    if(NOT ARG_TARGET)
        set(ARG_TARGET orv_shared)
    endif()
    string(REGEX REPLACE "\\.wire$" "" base ${desc})
    orv_codegen_dir("${ARG_TAGS}" ${ARG_TARGET} gen)
    set(tag_args)
    foreach(tag ${ARG_TAGS})
        list(APPEND tag_args --tag ${tag})
    endforeach()
    set(sources ${gen}/${base}_wire.cc)
    if(ARG_SPLIT)
        list(APPEND tag_args --split)
        set(sources ${gen}/${base}_marshall.cc ${gen}/${base}_mem.cc)
    elseif(ARG_MEM_UNIT)
        list(APPEND tag_args --mem-unit ${ARG_MEM_UNIT})
        get_filename_component(dir ${base} DIRECTORY)
        set(mem_source ${gen}/${dir}/${ARG_MEM_UNIT}.cc)
        list(APPEND sources ${mem_source})
    endif()
    if(ARG_MEM_ONLY)
        list(APPEND tag_args --mem-only)
    endif()
    set(own_unit)
    if(ARG_UNIT)
        get_filename_component(dir ${base} DIRECTORY)
        set(own_unit ${gen}/${dir}/${ARG_UNIT}.cc)
        list(APPEND tag_args --unit ${ARG_UNIT})
    endif()
    add_custom_command(
        OUTPUT ${gen}/${base}_wire.h ${sources} ${own_unit}
        COMMAND Python3::Interpreter -S ${ORV_CODEGEN_COMPILED} ${desc} --root ${CMAKE_SOURCE_DIR} --out ${gen}
                --depfile ${gen}/${base}_wire.d ${tag_args}
        DEPENDS ${CMAKE_SOURCE_DIR}/${desc} ${ORV_CODEGEN_COMPILED}
        DEPFILE ${gen}/${base}_wire.d
        COMMENT "Generating wire codecs of ${desc}"
        VERBATIM)
    set(compiled ${sources})
    if(ARG_MEM_ONLY OR ARG_MEM_TARGET)
        list(REMOVE_ITEM compiled ${mem_source})
        if(ARG_MEM_ONLY)
            set(compiled)
        endif()
        if(NOT ARG_MEM_TARGET)
            set(ARG_MEM_TARGET ${ARG_TARGET})
        endif()
        target_sources(${ARG_MEM_TARGET} PRIVATE ${mem_source})
    endif()
    target_sources(${ARG_TARGET} PRIVATE ${compiled} ${gen}/${base}_wire.h)
    if(ARG_UNIT)
        if(NOT ARG_UNIT_TARGET)
            set(ARG_UNIT_TARGET ${ARG_TARGET})
        endif()
        target_sources(${ARG_UNIT_TARGET} PRIVATE ${own_unit})
    endif()
endfunction()

# orv_rpc_protocol(<dir>/<name>.rpc [TARGET <target>] [SIDE client|server]
#                  [TAGS <tag>...] [GEN_DIR <dir>])
# Generates the RPC stubs of a protocol table: <dir>/<name>_rpc.h and the
# sources <dir>/<name>_cl_stub.cc, _cl_native.cc, _svr_stub.cc and
# _svr_native.cc, compiled once, into <target> (default orv_shared). SIDE
# client generates only the client sources (the library then needs no
# server function), SIDE server only the server ones. The codec
# descriptions the table imports are tracked through a depfile. GEN_DIR
# puts the outputs in a directory of their own (on the target's include
# path), for a second build of one table in one tree.
function(orv_rpc_protocol desc)
    cmake_parse_arguments(ARG "" "TARGET;SIDE;GEN_DIR" "TAGS" ${ARGN})
    if(NOT ARG_TARGET)
        set(ARG_TARGET orv_shared)
    endif()
    if(NOT ARG_SIDE)
        set(ARG_SIDE both)
    endif()
    string(REGEX REPLACE "\\.rpc$" "" base ${desc})
    orv_codegen_dir("${ARG_TAGS}" ${ARG_TARGET} gen)
    if(ARG_GEN_DIR)
        set(gen ${CMAKE_BINARY_DIR}/${ARG_GEN_DIR})
        target_include_directories(${ARG_TARGET} BEFORE PRIVATE ${gen})
    endif()
    set(tag_args --side ${ARG_SIDE})
    foreach(tag ${ARG_TAGS})
        list(APPEND tag_args --tag ${tag})
    endforeach()
    set(units cl_stub cl_native svr_stub svr_native)
    if(ARG_SIDE STREQUAL "client")
        set(units cl_stub cl_native)
    elseif(ARG_SIDE STREQUAL "server")
        set(units svr_stub svr_native)
    endif()
    set(outs ${gen}/${base}_rpc.h)
    foreach(unit ${units})
        list(APPEND outs ${gen}/${base}_${unit}.cc)
    endforeach()
    add_custom_command(
        OUTPUT ${outs}
        COMMAND Python3::Interpreter -S ${ORV_CODEGEN_COMPILED} ${desc} --root ${CMAKE_SOURCE_DIR} --out ${gen}
                --depfile ${gen}/${base}_rpc.d ${tag_args}
        DEPENDS ${CMAKE_SOURCE_DIR}/${desc} ${ORV_CODEGEN_COMPILED}
        DEPFILE ${gen}/${base}_rpc.d
        COMMENT "Generating RPC stubs of ${desc}"
        VERBATIM)
    target_sources(${ARG_TARGET} PRIVATE ${outs})
    # A program may bring a side of a table itself (the loopback realm's
    # servers bring both): from an archive, the member holding a side must
    # hold nothing else, so these units stay out of the library's batches.
    list(REMOVE_ITEM outs ${gen}/${base}_rpc.h)
    set_source_files_properties(${outs} PROPERTIES SKIP_UNITY_BUILD_INCLUDE ON)
endfunction()
