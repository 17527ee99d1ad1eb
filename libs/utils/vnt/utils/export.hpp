#pragma once
// Marks the classes and functions that the arlume shared library exports to hosts.
// Everything else in the engine is compiled with hidden visibility.
#define VNT_EXPORT __attribute__((visibility("default")))
