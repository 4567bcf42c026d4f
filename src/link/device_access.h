#pragma once
#include <string>
#include <vector>

namespace zel {

// A process that has a device open, as /proc shows it.
struct DeviceHolder {
  int pid = 0;
  std::string name;  // its command name ("minicom")
};

// Why a serial device could not be had, told so that the operator can act on it: the window
// and zelctl show the same text.
struct DeviceRefusal {
  enum class Kind { None, Permission, Busy };
  Kind kind = Kind::None;
  std::string device;        // as the port names it
  // Permission: the device's group and whether that group may read and write it, the user
  // and whether the user database already lists them in the group (this session does not
  // have it yet).
  std::string group;
  bool group_may_use = false;
  std::string owner;
  unsigned mode = 0;  // its permission bits
  std::string user;
  bool listed_in_group = false;
  // Busy: the processes that hold it, where the system shows them.
  std::vector<DeviceHolder> holders;

  // Several lines, no line end after the last; empty for Kind::None.
  std::string text() const;
};

// What stands behind `error` (an errno of opening or locking `path`): a permission refusal
// (EACCES, EPERM) with the device's group and the user, a device held by another program
// (EBUSY, EWOULDBLOCK) with its holders; Kind::None for any other error.
DeviceRefusal device_refusal(const std::string& path, int error);

// The processes with the device at `path` open (this one included), found through the
// descriptors of /proc/*/fd that may be looked at; the others are skipped.
std::vector<DeviceHolder> device_holders(const std::string& path);

}  // namespace zel
