/*
 * Lists the USB devices after a refresh, then each by-id name with its target, and exits 1 only
 * when both lists are empty.
 */
#include "app/zelctl_ports.h"

#include <ostream>

#include "link/usb_devices.h"

namespace zel::ctl {

int ports_command(std::ostream& out) {
  TUsbList list;
  list.refresh();
  for (const TUsbDev& d : list.devices()) out << d.device_path << "  " << d.description << '\n';
  const auto names = serial_by_id_names();
  for (const SerialByIdName& n : names) out << n.path << " -> " << n.target << '\n';
  return list.devices().empty() && names.empty() ? 1 : 0;
}

}  // namespace zel::ctl
