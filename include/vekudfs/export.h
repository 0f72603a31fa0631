#pragma once

// Marks the classes that libvekudfs.so exports; everything else is hidden.
#define VEKUDFS_API __attribute__((visibility("default")))
