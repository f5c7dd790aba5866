/*
 * The build's release string: platform, "/release ", version, "-", build
 * number (set when the tree is configured). The programs and the module of
 * one build carry the same text; programs stamp their trace files with it.
 */
#pragma once

extern const char orv_version_bytes[];
