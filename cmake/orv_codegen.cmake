# Wire codecs generated at build time from description files (*.wire) by
# tools/orv_codegen.py (Python 3, standard library only). Outputs go to
# ${CMAKE_BINARY_DIR}/gen, which is on the include path; they are never
# committed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORV_CODEGEN ${CMAKE_SOURCE_DIR}/tools/orv_codegen.py)

# orv_codec(<dir>/<name>.wire [TARGET <target>])
# Generates <dir>/<name>_wire.h and <dir>/<name>_wire.cc and compiles the
# source once, into <target> (default orv_shared, the library). Call it in
# the directory that defines <target>. Descriptions imported by <name>.wire
# are tracked through a depfile.
function(orv_codec desc)
    cmake_parse_arguments(ARG "" "TARGET" "" ${ARGN})
    if(NOT ARG_TARGET)
        set(ARG_TARGET orv_shared)
    endif()
    string(REGEX REPLACE "\\.wire$" "" base ${desc})
    set(gen ${CMAKE_BINARY_DIR}/gen)
    add_custom_command(
        OUTPUT ${gen}/${base}_wire.h ${gen}/${base}_wire.cc
        COMMAND Python3::Interpreter ${ORV_CODEGEN} ${desc} --root ${CMAKE_SOURCE_DIR} --out ${gen}
                --depfile ${gen}/${base}_wire.d
        DEPENDS ${CMAKE_SOURCE_DIR}/${desc} ${ORV_CODEGEN}
        DEPFILE ${gen}/${base}_wire.d
        COMMENT "Generating wire codecs of ${desc}"
        VERBATIM)
    target_sources(${ARG_TARGET} PRIVATE ${gen}/${base}_wire.cc ${gen}/${base}_wire.h)
endfunction()

# orv_rpc_protocol(<dir>/<name>.rpc [TARGET <target>])
# Generates the RPC stubs of a protocol table: <dir>/<name>_rpc.h and the
# sources <dir>/<name>_cl_stub.cc, _cl_native.cc, _svr_stub.cc and
# _svr_native.cc, compiled once, into <target> (default orv_shared). The
# codec descriptions the table imports are tracked through a depfile.
function(orv_rpc_protocol desc)
    cmake_parse_arguments(ARG "" "TARGET" "" ${ARGN})
    if(NOT ARG_TARGET)
        set(ARG_TARGET orv_shared)
    endif()
    string(REGEX REPLACE "\\.rpc$" "" base ${desc})
    set(gen ${CMAKE_BINARY_DIR}/gen)
    set(outs ${gen}/${base}_rpc.h)
    foreach(unit cl_stub cl_native svr_stub svr_native)
        list(APPEND outs ${gen}/${base}_${unit}.cc)
    endforeach()
    add_custom_command(
        OUTPUT ${outs}
        COMMAND Python3::Interpreter ${ORV_CODEGEN} ${desc} --root ${CMAKE_SOURCE_DIR} --out ${gen}
                --depfile ${gen}/${base}_rpc.d
        DEPENDS ${CMAKE_SOURCE_DIR}/${desc} ${ORV_CODEGEN}
        DEPFILE ${gen}/${base}_rpc.d
        COMMENT "Generating RPC stubs of ${desc}"
        VERBATIM)
    target_sources(${ARG_TARGET} PRIVATE ${outs})
endfunction()
