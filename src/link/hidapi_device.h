// The open programmer of the hidapi backend, apart from enumeration so that its own logic
// (exclusive access, write retries, reading) can be tested without a HID device.
//
// A programmer is opened twice: by hidapi (hid_open_path), which is used for writing, and
// by a descriptor of our own on the same hidraw node, which holds the exclusive lock
// (flock LOCK_EX|LOCK_NB: one programmer, one process) and which the reading thread
// waits on and reads from. hidapi keeps a per-device error string that hid_write and
// hid_read_timeout both free without a lock, and a process-wide one that hid_init (called
// by hid_enumerate and hid_open_path) frees without a lock: every hidapi call of the
// backend runs under one process-wide lock. With reading off hidapi, only the writer
// calls it on an open device, and a write never waits behind a read slice.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "link/hid_access.h"

struct hid_device_;
typedef struct hid_device_ hid_device;

// The hidapi calls the device makes; tests replace them.
struct HidapiCalls {
  hid_device* (*openPath)(const char* path);
  int (*write)(hid_device* device, const unsigned char* data, size_t length);
  void (*close)(hid_device* device);
};
const HidapiCalls& RealHidapiCalls();

// Opens the programmer at a hidraw path: nullptr when it cannot be opened, with failure
// set to kInUseReason when this process holds it already or another program holds its
// lock (tried again for a few milliseconds first: a program probing the node holds its
// lock that briefly), else left empty.
std::shared_ptr<HidDevice> OpenHidrawProgrammer(const std::string& path, const HidapiCalls& calls,
                                                std::string* failure);

// Whether this process holds the programmer at path open (so that a probe of its lock
// would only find our own).
bool HidrawHeldHere(const std::string& path);
